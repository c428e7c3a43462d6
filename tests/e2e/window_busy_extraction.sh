#!/usr/bin/env bash
# A real window under Xvfb, clicked while it is busy extracting the first of three packages:
# the click waits in the queue until the extraction's tick returns, and is handled before the
# next tick. Interrompi stops the run before the second package (no further download, the
# window stays, AutoUpdate.set untouched); Esci ends the program without touching the second
# row. The extraction is held through the program's test hook until the click has been made.
source "$(dirname "$0")/e2e_lib.sh"
e2e_run_in_xvfb Xvfb xdotool -- "$@"

client_pid=""

# wait_for_record PATTERN: until the run's record matches PATTERN (or the client has ended).
wait_for_record() {
  local _
  for _ in $(seq 600); do
    grep -q "$1" "$work/run.log" && return 0
    kill -0 "$client_pid" 2>/dev/null || fail "the client ended before \"$1\": $(cat "$work/run.log")"
    sleep 0.1
  done
  fail "no \"$1\" in the record: $(cat "$work/run.log")"
}

# click X Y: a click at a point of the window's client area, in pixels; returns once the X
# server has taken it (the second command's round trip comes after the first's input).
click() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  xdotool getmouselocation >/dev/null
}

# start_run CASE: a fresh demo installation (three newer packages) with a schedule file of its
# own, the client started on it with its extractions held, Avvia and then Continua clicked;
# returns when the first package's extraction is being held.
start_run() {
  work="$build/tests/e2e/$test_name/$1"
  sample demo
  printf '01/02/2003,0\r\n' > "$upgrade/AutoUpdate.set"
  release="$work/release-extraction"
  (cd "$host" && MORVANE_TEST_HOLD_EXTRACTION="$release" exec "$client") 2>"$work/run.log" &
  client_pid=$!
  helper_pids+=("$client_pid")
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name 'MorvaneNet - Update' | head -n 1)
  [ -n "$wid" ] || fail "the main window did not appear"
  click 148 532                        # Avvia
  wait_for_record 'Ricezione Status in corso'
  # Continua is enabled once the check's tick has filled the rows; a click before that, on
  # the disabled button, does nothing and is made again.
  local _
  for _ in $(seq 20); do
    click 324 532                      # Continua
    sleep 0.5
    grep -q 'Ricezione GESTIONE in corso' "$work/run.log" && break
  done
  wait_for_record 'Scompattamento in corso'
}

# release_extraction: lets the held extraction go on, a moment after the click was made.
release_extraction() {
  sleep 0.5
  touch "$release"
}

expect_second_package_untouched() {
  ! grep -q 'MAGAZZINO in corso' "$work/run.log" || fail "the second row was started: $(cat "$work/run.log")"
  ! grep -q 'GET /MorvaneFtp/MAGAZZINO.zip' "$requests" || fail "the second package was downloaded"
  expect_equal "MAGAZZINO.exe" "old MAGAZZINO" "$(tr -d '\r' < "$upgrade/MAGAZZINO.exe")"
  expect_equal "AutoUpdate.set" "01/02/2003,0" "$(tr -d '\r' < "$upgrade/AutoUpdate.set")"
}

# Interrompi during the extraction: the first package is installed, the next tick interrupts.
start_run interrompi
click 236 532                          # Interrompi
release_extraction
wait_for_record 'Collegamento interrotto Ripetere\|MAGAZZINO in corso'
grep -q 'Scompattamento GESTIONE Eseguito' "$work/run.log" || fail "GESTIONE was not installed"
expect_second_package_untouched
kill -0 "$client_pid" 2>/dev/null || fail "the window did not stay after Interrompi"
click 60 532                           # Esci
status=0
timeout 30 tail --pid="$client_pid" -f /dev/null || fail "Esci did not end the program"
wait "$client_pid" || status=$?
expect_equal "exit status after Esci" 0 "$status"
expect_second_package_untouched

# Esci during the extraction: the program ends once the extraction's tick returns.
start_run esci
click 60 532                           # Esci
release_extraction
timeout 60 tail --pid="$client_pid" -f /dev/null || fail "Esci did not end the program"
status=0
wait "$client_pid" || status=$?
client_pid=""
expect_equal "exit status after Esci" 0 "$status"
expect_second_package_untouched
echo ok
