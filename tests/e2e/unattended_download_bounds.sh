#!/usr/bin/env bash
# Downloads that would never end: an unattended run always ends. A body dripping above the
# stall bound stops at the download time limit as a cut one, exit status 4, its bytes kept for
# the next run, which asks only for the rest; an endless body ends at the limit too; a body
# longer than its reply announced is refused.
source "$(dirname "$0")/e2e_lib.sh"

# run_bounded ARGS...: as run_client, but a run still going after a minute is stopped and
# fails the test: it would have gone on for ever.
run_bounded() {
  status=0
  (cd "$host" && exec timeout 60 "$client" "$@") 2>"$work/run.log" || status=$?
  [ "$status" != 124 ] || fail "the run did not end within a minute: $(tail -n 5 "$work/run.log")"
}

fresh() {  # SERVICE-ARGS...
  morvane_stop_service
  sample two-newer
  printf '01/02/2009,5\r\n' > "$upgrade/AutoUpdate.set"
  morvane_stop_service
  morvane_start_service "$build" "$work/service" "$@"
}

# 160 KB a second, far above the stall bound: the package takes seconds more than the limit
# allows.
fresh --fault /MorvaneFtp/GESTIONE.zip drip:16384:100
partial="$host/Temp/.morvane-partial/GESTIONE.zip"
size=$(stat -c %s "$work/service/GESTIONE.zip")
started=$(date +%s)
MORVANE_DOWNLOAD_TIME_LIMIT=2 run_bounded 1
took=$(( $(date +%s) - started ))
expect_equal "time limit: exit status" 4 "$status"
[ "$took" -lt 20 ] || fail "time limit: the run took $took s"
expect_equal "time limit: AutoUpdate.set" "01/02/2009,5"$'\r' "$(cat "$upgrade/AutoUpdate.set")"
grep -q "time limit of 2 s is spent" "$work/run.log" || fail "time limit: the record does not say so: $(cat "$work/run.log")"
grep -q 'retry' "$work/run.log" && fail "time limit: a retry was started past the limit"
[ -f "$partial" ] || fail "time limit: nothing was kept for the next run"
held=$(stat -c %s "$partial")
[ "$held" -gt 0 ] && [ "$held" -lt "$size" ] || fail "time limit: $held of $size bytes kept"
[ ! -e "$host/Temp/GESTIONE.zip" ] || fail "time limit: a partial archive lies under the archive's name"

# The next run, with time enough, takes up what the first kept (the same service: a record
# names its URL, port included).
run_bounded 1
expect_equal "after the limit: exit status" 0 "$status"
grep -q "^GET /MorvaneFtp/GESTIONE.zip Range: bytes=$held- If-Range: " "$requests" \
  || fail "after the limit: no request for the rest after $held bytes: $(cat "$requests")"
head -c 21 "$upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026' || fail "after the limit: GESTIONE is not installed"
expect_schedule_today 5

# A body that never ends and announces no length: over at the limit, nothing to keep.
fresh --fault /MorvaneFtp/GESTIONE.zip endless-drip:4096:50
started=$(date +%s)
MORVANE_DOWNLOAD_TIME_LIMIT=3 run_bounded 1
took=$(( $(date +%s) - started ))
expect_equal "endless: exit status" 4 "$status"
[ "$took" -lt 20 ] || fail "endless: the run took $took s"
expect_equal "endless: AutoUpdate.set" "01/02/2009,5"$'\r' "$(cat "$upgrade/AutoUpdate.set")"
[ ! -e "$partial" ] || fail "endless: bytes of a body without a length were kept"

# A chunked body that runs past the length its reply announced: refused at once, not retried.
fresh --fault /MorvaneFtp/GESTIONE.zip overlong:100000
run_bounded 1
expect_equal "overlong: exit status" 4 "$status"
grep -q "longer than the $(stat -c %s "$work/service/GESTIONE.zip") bytes its reply announced" "$work/run.log" \
  || fail "overlong: the record does not say why: $(cat "$work/run.log")"
grep -q 'retry' "$work/run.log" && fail "overlong: a refused body was retried"
[ ! -e "$partial" ] || fail "overlong: the refused bytes were kept"
head -c 21 "$upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026' && fail "overlong: GESTIONE was installed"

# A limit that is no whole number of seconds is an unusable setting: reported, nothing sent.
fresh
MORVANE_DOWNLOAD_TIME_LIMIT=10m run_bounded 1
grep -q 'DownloadTimeLimit "10m"' "$work/run.log" || fail "bad limit: not reported: $(cat "$work/run.log")"
grep -qs 'MorvaneFtp/GESTIONE.zip' "$requests" && fail "bad limit: a download was sent"
echo "ok"
