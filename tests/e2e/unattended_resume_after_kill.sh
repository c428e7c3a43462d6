#!/usr/bin/env bash
# The program killed in the middle of a big download: the next unattended run asks only for
# the rest (the service's log shows the range), and the installed tree is whole.
source "$(dirname "$0")/e2e_lib.sh"
sample two-newer

# A big package: GESTIONE with 12 MiB that do not compress, stored.
big="$work/big"
rm -rf "$big" && mkdir -p "$big/Dati"
(cd "$work/service" && rm -rf x && mkdir x && cd x && unzip -q ../GESTIONE.zip && cp -a . "$big/")
head -c $((12 * 1024 * 1024)) /dev/urandom > "$big/Dati/grande.dat"
rm -f "$work/service/GESTIONE.zip"
(cd "$big" && zip -q -0 -r -X "$work/service/GESTIONE.zip" .)
rm -rf "$work/service/x"

# About three seconds to drip in, so that the kill comes in the middle.
morvane_stop_service
morvane_start_service "$build" "$work/service" --fault /MorvaneFtp/GESTIONE.zip drip:65536:15
(cd "$host" && exec "$client" 1) 2>"$work/run1.log" &
client_pid=$!
helper_pids+=("$client_pid")
partial="$host/Temp/.morvane-partial/GESTIONE.zip"
for _ in $(seq 600); do
  [ -f "$partial" ] && [ "$(stat -c %s "$partial")" -ge $((3 * 1024 * 1024)) ] && break
  kill -0 "$client_pid" 2>/dev/null || fail "the first run ended before the kill: $(cat "$work/run1.log")"
  sleep 0.05
done
kill -9 "$client_pid"
wait "$client_pid" 2>/dev/null || true
held=$(stat -c %s "$partial")
[ "$held" -ge $((3 * 1024 * 1024)) ] || fail "too little was kept: $held bytes"
[ "$held" -lt $((12 * 1024 * 1024)) ] || fail "the download was over before the kill"
[ ! -e "$host/Temp/GESTIONE.zip" ] || fail "a partial archive lies under the archive's name"

run_client 1
expect_equal "exit status" 0 "$status"
grep -q "^GET /MorvaneFtp/GESTIONE.zip Range: bytes=$held- If-Range: \"" "$requests" \
  || fail "no range request for the rest after $held bytes: $(cat "$requests")"
cmp -s "$big/Dati/grande.dat" "$upgrade/Dati/grande.dat" || fail "the big file is not whole"
for f in GESTIONE.exe Report/mensile.rpt; do
  cmp -s "$big/$f" "$upgrade/$f" || fail "$f is not the new one"
done
[ ! -e "$host/Temp/.morvane-partial" ] || fail "the partial folder was left behind"
grep -q "resumed after the $held bytes" "$work/run.log" || fail "the record does not say it resumed"
expect_schedule_today 1
echo "ok"
