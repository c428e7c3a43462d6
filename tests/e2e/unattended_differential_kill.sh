#!/usr/bin/env bash
# The program killed in the middle of a differential download: the previous archive is as it
# was, what arrived is kept beside it with its record, and the next run fetches only the rest
# and rebuilds the server's archive.
source "$(dirname "$0")/e2e_lib.sh"
sample two-newer

release="$work/release"
rm -rf "$release" && mkdir -p "$release/Dati"
(cd "$release" && unzip -q "$work/service/GESTIONE.zip")
for f in a b c d; do head -c 3000000 /dev/urandom > "$release/Dati/$f.dat"; done
rm -f "$work/previous.zip"
(cd "$release" && zip -q -0 -r "$work/previous.zip" .)
# A new release: two of the four large files changed, 6 MB to fetch.
head -c 3000000 /dev/urandom > "$release/Dati/b.dat"
head -c 3000000 /dev/urandom > "$release/Dati/d.dat"
rm -f "$work/service/GESTIONE.zip"
(cd "$release" && zip -q -0 -r "$work/service/GESTIONE.zip" .)
mkdir -p "$host/Temp" && cp "$work/previous.zip" "$host/Temp/GESTIONE.zip"

# About 1.5 s to drip in, so that the kill comes in the middle.
morvane_stop_service
morvane_start_service "$build" "$work/service" --fault /MorvaneFtp/GESTIONE.zip drip:65536:15
record="$host/Temp/GESTIONE.zip.rebuild.record"
in_place() { [ -f "$record" ] && awk 'NR > 4 { n += $2 } END { print n + 0 }' "$record" || echo 0; }
(cd "$host" && exec "$client" 1) 2>"$work/run1.log" &
client_pid=$!
for _ in $(seq 600); do [ "$(in_place)" -gt 0 ] && break; sleep 0.02; done
start=$(in_place)
[ "$start" -gt 0 ] || fail "no rebuild was started: $(cat "$work/run1.log")"
for _ in $(seq 600); do
  [ "$(in_place)" -ge $((start + 2 * 1024 * 1024)) ] && break
  kill -0 "$client_pid" 2>/dev/null || fail "the first run ended before the kill: $(cat "$work/run1.log")"
  sleep 0.02
done
kill -9 "$client_pid"
wait "$client_pid" 2>/dev/null || true
kept=$(( $(in_place) - start ))
[ "$kept" -ge $((2 * 1024 * 1024)) ] || fail "too little was kept: $kept bytes"
cmp -s "$host/Temp/GESTIONE.zip" "$work/previous.zip" || fail "the previous archive was touched"

run_client 1
expect_equal "exit status" 0 "$status"
cmp -s "$host/Temp/GESTIONE.zip" "$work/service/GESTIONE.zip" ||
  fail "the archive in Temp is not the server's"
for f in Dati/a.dat Dati/b.dat Dati/c.dat Dati/d.dat; do
  cmp -s "$release/$f" "$upgrade/$f" || fail "$f is not the new release's"
done
[ ! -e "$record" ] && [ ! -e "$host/Temp/GESTIONE.zip.rebuild" ] || fail "the rebuild was left behind"
fetched=$(sed -n 's/.*GESTIONE.zip: .*rebuilt from the previous archive, \([0-9]*\) of.*/\1/p' "$work/run.log")
[ -n "$fetched" ] || fail "the second run did not rebuild: $(cat "$work/run.log")"
[ "$fetched" -le $((6000000 + 100000 - kept)) ] ||
  fail "the second run fetched $fetched bytes, though $kept were kept"
echo "ok"
