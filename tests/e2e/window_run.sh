#!/usr/bin/env bash
# A real window under Xvfb, driven as an operator would: Avvia, the rows appear, one row is
# unticked, Continua, the closing message answered. The unticked package stays out; the other
# is installed. A screenshot of the window with its rows filled is kept in the build folder.
source "$(dirname "$0")/e2e_lib.sh"
e2e_run_in_xvfb Xvfb xdotool import -- "$@"

sample two-newer
(cd "$host" && exec "$client") 2>"$work/run.log" &
client_pid=$!
helper_pids+=("$client_pid")

# wait_for_record TEXT: until the run's record shows TEXT (or the client has ended).
wait_for_record() {
  local _
  for _ in $(seq 300); do
    grep -q "$1" "$work/run.log" && return 0
    kill -0 "$client_pid" 2>/dev/null || fail "the client ended before \"$1\": $(cat "$work/run.log")"
    sleep 0.1
  done
  fail "no \"$1\" in the record: $(cat "$work/run.log")"
}

wid=$(timeout 30 xdotool search --sync --onlyvisible --name 'MorvaneNet - Update' | head -n 1)
[ -n "$wid" ] || fail "the main window did not appear"
# click X Y: a click at a point of the window's client area, in pixels.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }

click 148 532                          # Avvia
wait_for_record 'Ricezione Status in corso'
sleep 1.5                              # the rows are filled in the same tick
click 30 192                           # untick row 1, MAGAZZINO
sleep 0.5
import -window "$wid" "$build/e2e-window-rows.png"
click 324 532                          # Continua

wait_for_record 'Aggiornamento Terminato'
box=$(timeout 10 xdotool search --sync --onlyvisible --name '^Morvane 3.0$' | tail -n 1)
[ -n "$box" ] || fail "the closing message box did not appear"
# No window manager runs here: give the box the focus, then press its default button.
xdotool windowfocus --sync "$box"
xdotool key Return

status=0
wait "$client_pid" || status=$?
expect_equal "exit status" 0 "$status"
head -c 21 "$upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026' || fail "GESTIONE was not installed"
expect_equal "MAGAZZINO.exe" "old MAGAZZINO" "$(tr -d '\r' < "$upgrade/MAGAZZINO.exe")"
[ ! -e "$upgrade/Dati/articoli.dat" ] || fail "the unticked MAGAZZINO was installed"
grep -q 'GET /MorvaneFtp/MAGAZZINO.zip' "$requests" && fail "the unticked MAGAZZINO was downloaded"
expect_schedule_today 1
echo "ok; screenshot: $build/e2e-window-rows.png"
