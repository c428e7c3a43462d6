#!/usr/bin/env bash
# A real window under Xvfb while a download runs and while it waits to be tried again: Esci
# ends the program within a second, and what arrived stays for the next run, with its record.
source "$(dirname "$0")/e2e_lib.sh"
e2e_run_in_xvfb Xvfb xdotool -- "$@"

client_pid=""
trap '[ -z "$client_pid" ] || kill "$client_pid" 2>/dev/null || true; morvane_stop_service' EXIT

wait_for_record() {
  local _
  for _ in $(seq 600); do
    grep -q "$1" "$work/run.log" && return 0
    kill -0 "$client_pid" 2>/dev/null || fail "the client ended before \"$1\": $(cat "$work/run.log")"
    sleep 0.05
  done
  fail "no \"$1\" in the record: $(cat "$work/run.log")"
}

click() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  xdotool getmouselocation >/dev/null
}

now_ms() { date +%s%3N; }

# start_run CASE FAULT [PREVIOUS]: a fresh demo installation (with PREVIOUS as the package's
# previous archive in Temp), its service with FAULT on the first package, the window started
# and Avvia and Continua clicked; returns once the download runs.
start_run() {
  work="$build/tests/e2e/$test_name/$1"
  morvane_stop_service
  sample demo
  printf '01/02/2003,0\r\n' > "$upgrade/AutoUpdate.set"
  if [ -n "${3:-}" ]; then mkdir -p "$host/Temp" && cp "$3" "$host/Temp/GESTIONE.zip"; fi
  morvane_stop_service
  morvane_start_service "$build" "$work/service" --fault /MorvaneFtp/GESTIONE.zip "$2"
  (cd "$host" && exec "$client") 2>"$work/run.log" &
  client_pid=$!
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name 'MorvaneNet - Update' | head -n 1)
  [ -n "$wid" ] || fail "the main window did not appear"
  click 148 532                        # Avvia
  wait_for_record 'Ricezione Status in corso'
  local _
  for _ in $(seq 20); do
    click 324 532                      # Continua
    sleep 0.5
    grep -q 'Ricezione GESTIONE in corso' "$work/run.log" && break
  done
  wait_for_record 'Ricezione GESTIONE in corso'
}

# esci_ends_within_a_second WHERE: clicks Esci and waits for the program to end; fails if it took
# more than a second (a little more for the click's own round trip).
esci_ends_within_a_second() {
  local clicked ended status=0
  clicked=$(now_ms)
  click 60 532                         # Esci
  local _
  for _ in $(seq 600); do
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.05
  done
  ended=$(now_ms)
  ! kill -0 "$client_pid" 2>/dev/null || fail "Esci did not end the program"
  wait "$client_pid" || status=$?
  client_pid=""
  expect_equal "exit status after Esci" 0 "$status"
  echo "$1: Esci ended the program in $((ended - clicked)) ms"
  [ $((ended - clicked)) -le 1200 ] || fail "Esci took $((ended - clicked)) ms to end the program"
  expect_equal "AutoUpdate.set" "01/02/2003,0" "$(tr -d '\r' < "$upgrade/AutoUpdate.set")"
}

partial_held() {
  local partial="$host/Temp/.morvane-partial/GESTIONE.zip"
  [ -f "$partial" ] && [ -f "$partial.record" ] || fail "nothing was kept for the next run"
  stat -c %s "$partial"
}

# Cut every time, so that it waits 1, 2 and 4 seconds before its retries: Esci in the 4 s wait.
start_run pause close-with-length:60000
wait_for_record 'retry 3 of 3 in 4 s'
sleep 0.3
esci_ends_within_a_second "in the pause"
held=$(partial_held)
[ "$held" -ge 60000 ] || fail "the pause: only $held bytes kept"

# Dripping for about twenty seconds: Esci in the middle of the transfer.
start_run transfer drip:4096:100
wait_for_record 'Download in corso'
for _ in $(seq 100); do
  [ -f "$host/Temp/.morvane-partial/GESTIONE.zip" ] && [ "$(stat -c %s "$host/Temp/.morvane-partial/GESTIONE.zip")" -gt 20000 ] && break
  sleep 0.1
done
esci_ends_within_a_second "in the transfer"
held=$(partial_held)
[ "$held" -gt 20000 ] || fail "the transfer: only $held bytes kept"

# A new release fetched by range requests from the previous archive, on a line silent for three
# seconds between its pieces of 100 bytes: Esci in the request for the archive's end.
previous="$build/tests/e2e/$test_name/previous.zip"
cp "$work/service/GESTIONE.zip" "$previous"
start_run ranges drip:100:3000 "$previous"
wait_for_record 'Download in corso'
sleep 1
esci_ends_within_a_second "in a range request"
grep -q "^GET /MorvaneFtp/GESTIONE.zip Range: bytes=-16384$" "$work/service/requests.log" ||
  fail "the range request: the archive's end was not asked for: $(cat "$work/service/requests.log")"
cmp -s "$host/Temp/GESTIONE.zip" "$previous" || fail "the range request: the previous archive was changed"
echo ok
