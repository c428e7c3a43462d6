#!/usr/bin/env bash
# A real window under Xvfb standing open beside unattended runs of the same installation:
# before its Avvia it holds nothing, and an unattended run beside it installs and ends with
# status 0; at its closing message ("Non ci sono aggiornamenti da scaricare") it holds nothing
# either. A window opened while an unattended run works stands open too; only its Avvia says
# "Aggiornamento già in corso", and it then ends with status 5, the run beside it unharmed.
source "$(dirname "$0")/e2e_lib.sh"
e2e_run_in_xvfb Xvfb xdotool -- "$@"

# The unattended runs show no window on the display the test clicks on.
run_unattended() {
  status=0
  (cd "$host" && QT_QPA_PLATFORM=offscreen "$client" 1) 2>"$work/unattended.log" || status=$?
}

# open_window: the client started in the host folder as an operator starts it; returns once
# its main window is shown, that is once its load is over.
open_window() {
  (cd "$host" && exec "$client") 2>"$work/window.log" &
  window_pid=$!
  helper_pids+=("$window_pid")
  wid=$(timeout 30 xdotool search --sync --onlyvisible --name 'MorvaneNet - Update' | head -n 1)
  [ -n "$wid" ] || fail "the main window did not appear"
}

click() {
  xdotool mousemove --window "$wid" "$1" "$2" click 1
  xdotool getmouselocation >/dev/null
}

# answer_box: presses the default button of the message box that stands open.
answer_box() {
  local box
  box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Morvane 3.0$' | tail -n 1)
  [ -n "$box" ] || fail "no message box appeared"
  # No window manager runs here: give the box the focus, then press its default button.
  xdotool windowfocus --sync "$box"
  xdotool key Return
}

# wait_for_window_end: the window's exit status, once it has ended (up to 30 s).
wait_for_window_end() {
  timeout 30 tail --pid="$window_pid" -f /dev/null || fail "the window did not end"
  window_status=0
  wait "$window_pid" || window_status=$?
}

installed() { head -c 21 "$upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026'; }

sample two-newer
open_window

# Before Avvia: the unattended run beside the window installs everything.
run_unattended
expect_equal "the unattended run beside an idle window ($(cat "$work/unattended.log"))" 0 "$status"
installed || fail "GESTIONE was not installed beside the idle window"
grep -q 'Scompattamento MAGAZZINO Eseguito' "$work/unattended.log" || fail "MAGAZZINO was not installed"

# Avvia in the window: nothing is newer now, and its closing message stands open.
click 148 532                          # Avvia
wait_in_record "$work/window.log" 'Non ci sono aggiornamenti da scaricare' "$window_pid"
# The service offers a newer MAGAZZINO meanwhile; the run beside the open message installs it.
sed -i 's#\t02/12/2026\t#\t03/12/2026\t#' "$work/service/manifest.tsv"
run_unattended
expect_equal "the unattended run beside the window's closing message ($(cat "$work/unattended.log"))" 0 "$status"
grep -q 'Scompattamento MAGAZZINO Eseguito' "$work/unattended.log" || fail "MAGAZZINO was not installed beside the message"
answer_box
wait_for_window_end
expect_equal "the window's status after its message" 0 "$window_status"

# A window opened while an unattended run works (held in its extraction) stands open; its
# Avvia finds the installation held.
sed -i 's#\t03/12/2026\t#\t04/12/2026\t#' "$work/service/manifest.tsv"
release="$work/release-extraction"
rm -f "$release"
(cd "$host" && QT_QPA_PLATFORM=offscreen MORVANE_TEST_HOLD_EXTRACTION="$release" exec "$client" 1) \
  2>"$work/unattended.log" &
unattended_pid=$!
helper_pids+=("$unattended_pid")
wait_in_record "$work/unattended.log" 'Scompattamento in corso' "$unattended_pid"
open_window
kill -0 "$window_pid" 2>/dev/null || fail "the window beside a working run did not stay"
! grep -q 'in corso' "$work/window.log" || fail "the window said something before Avvia: $(cat "$work/window.log")"
click 148 532                          # Avvia
wait_in_record "$work/window.log" 'Aggiornamento già in corso' "$window_pid"
answer_box
wait_for_window_end
expect_equal "the window's status after its Avvia" 5 "$window_status"
touch "$release"
status=0
wait "$unattended_pid" || status=$?
expect_equal "the unattended run beside the window ($(cat "$work/unattended.log"))" 0 "$status"
grep -q 'Scompattamento MAGAZZINO Eseguito' "$work/unattended.log" || fail "the run beside the window did not install"
echo ok
