#!/usr/bin/env bash
# The real window of the Windows program under Wine, in the X server of the Windows test run
# (DISPLAY), driven as an operator would: Avvia, the rows appear, Dettagli opens the detail
# window with the package's text and Chiudi closes it, one row is unticked, Continua, the
# closing message answered. The unticked package stays out, the other is installed; a
# screenshot of the window with its rows is kept in the build folder.
source "$(dirname "$0")/e2e_lib.sh"
for tool in xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed (needs xdotool, imagemagick)"; exit 77; }
done
[ -n "${DISPLAY:-}" ] || { echo "SKIP: no X server (scripts/test-windows.sh starts one)"; exit 77; }
unset QT_QPA_PLATFORM

sample two-newer
(cd "$host" && exec "$client") 2>"$work/run.log" &
client_pid=$!
helper_pids+=("$client_pid")

# find_window TITLE [TRIES]: the visible window of that title, waiting up to two minutes (or
# TRIES fifths of a second).
find_window() {
  local _ id
  for _ in $(seq "${2:-600}"); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    kill -0 "$client_pid" 2>/dev/null || return 1
    sleep 0.2
  done
  return 1
}
# frame WINDOW CLIENT_WIDTH CLIENT_HEIGHT: sets border and caption, the frame Wine may draw
# around a client area (it does for the modal detail window): the X window's size, less the
# client's, gives it.
frame() {
  local WIDTH=0 HEIGHT=0
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
  [ "$WIDTH" -gt 0 ] || return 1
  border=$(( (WIDTH - $2) / 2 ))
  caption=$(( HEIGHT - $3 - border ))
}
# painted WINDOW CW CH W H X Y: true when that rectangle of the client area shows more than
# one colour (text drawn), e.g. a row's caption once the check stage has filled it.
painted() {
  local deviation
  [ "$1" != 0 ] || return 1
  frame "$1" "$2" "$3" || return 1
  deviation=$(import -window "$1" png:- 2>/dev/null \
    | convert png:- -crop "$4x$5+$(( $6 + border ))+$(( $7 + caption ))" +repage \
      -colorspace gray -format '%[fx:standard_deviation]' info: 2>/dev/null || echo 0)
  awk -v d="$deviation" 'BEGIN { exit !(d > 0.01) }'
}
wait_painted() {  # TITLE CW CH W H X Y WHAT: the window found afresh each time
  local _ id
  for _ in $(seq 600); do
    id=$(find_window "$1" 5 || echo 0)
    painted "$id" "$2" "$3" "$4" "$5" "$6" "$7" && return 0
    kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/run.log")"
    sleep 0.2
  done
  fail "$8"
}
# click WINDOW CW CH X Y: a click at a point of the client area, in pixels.
click() {
  frame "$1" "$2" "$3" || return 0
  xdotool mousemove --window "$1" $(( $4 + border )) $(( $5 + caption )) click 1
}
# The main window, found afresh each time: Qt may replace its native window while it starts.
main_title='MorvaneNet - Update 1.22'
main() { find_window "$main_title" 50 || echo 0; }
main_click() { click "$(main)" 385 559 "$1" "$2"; }

find_window "$main_title" >/dev/null || fail "the main window did not appear: $(cat "$work/run.log")"

# A window just mapped may not take a click yet, however long the machine takes to get there,
# and a click that lands while Wine ends a modal loop can be lost: each click below is
# repeated until its effect shows (the record, a box's look); a second click on any of these
# controls once it has acted changes nothing.
# click_until TEXT X Y: clicks the main window at X Y until the record shows TEXT.
click_until() {
  local attempt _
  for attempt in 1 2 3 4 5; do
    main_click "$2" "$3"
    for _ in $(seq 100); do
      grep -qF "$1" "$work/run.log" && return 0
      kill -0 "$client_pid" 2>/dev/null || fail "the client ended: $(cat "$work/run.log")"
      sleep 0.2
    done
  done
  fail "no \"$1\" after five clicks at $2,$3: $(cat "$work/run.log")"
}
click_until 'Ricezione Status in corso' 148 532    # Avvia
# The captions of rows 0 and 1, once the check has filled them.
wait_painted "$main_title" 385 559 200 12 50 139 "row 0 was not filled"
wait_painted "$main_title" 385 559 200 12 50 187 "row 1 was not filled"

details=""
for attempt in 1 2 3 4 5; do
  main_click 300 170                   # Dettagli of row 0, GESTIONE
  details=$(find_window 'Dettagli' 100) && break
done
[ -n "$details" ] || fail "the detail window did not appear"
wait_painted 'Dettagli' 313 350 200 14 10 10 "the detail window shows no package name"
import -window "$details" "$build/e2e-wine-details.png"
# The service notes a request once it has answered it, which may come after the window shows.
for _ in $(seq 150); do grep -q 'CODT=M&TIPO=V' "$requests" && break; sleep 0.2; done
grep -q 'CODT=M&TIPO=V' "$requests" || fail "no details request: $(cat "$requests")"
for attempt in 1 2 3 4 5; do
  click "$details" 313 350 152 332     # Chiudi
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Dettagli$' >/dev/null 2>&1 || break 2
    sleep 0.2
  done
  [ "$attempt" -lt 5 ] || fail "Chiudi did not close the detail window"
done

crop_sum() {  # WINDOW CW CH W H X Y: a checksum of that part of the client area
  frame "$1" "$2" "$3" || { echo none; return 0; }
  import -window "$1" png:- 2>/dev/null \
    | convert png:- -crop "$4x$5+$(( $6 + border ))+$(( $7 + caption ))" +repage rgb:- | md5sum
}
ticked=$(crop_sum "$(main)" 385 559 13 13 26 186)
for attempt in 1 2 3 4 5; do
  main_click 30 192                    # untick row 1, MAGAZZINO
  for _ in $(seq 50); do
    [ "$(crop_sum "$(main)" 385 559 13 13 26 186)" != "$ticked" ] && break 2
    sleep 0.2
  done
  [ "$attempt" -lt 5 ] || fail "row 1 could not be unticked"
done
import -window "$(main)" "$build/e2e-wine-window-rows.png"
click_until 'Ricezione GESTIONE' 324 532           # Continua

wait_in_record "$work/run.log" 'Aggiornamento Terminato' "$client_pid"
box=$(find_window 'Morvane 3.0') || fail "the closing message box did not appear"
for attempt in 1 2 3 4 5; do
  xdotool windowfocus --sync "$box" 2>/dev/null || true
  xdotool key --window "$box" Return 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$client_pid" 2>/dev/null || break 2; sleep 0.2; done
done

status=0
wait "$client_pid" || status=$?
expect_equal "exit status" 0 "$status"
head -c 21 "$upgrade/GESTIONE.exe" | grep -q '^GESTIONE 15/11/2026' || fail "GESTIONE was not installed"
expect_equal "MAGAZZINO.exe" "old MAGAZZINO" "$(tr -d '\r' < "$upgrade/MAGAZZINO.exe")"
[ ! -e "$upgrade/Dati/articoli.dat" ] || fail "the unticked MAGAZZINO was installed"
if grep -q 'GET /MorvaneFtp/MAGAZZINO.zip' "$requests"; then fail "the unticked MAGAZZINO was downloaded"; fi
expect_schedule_today 1
echo "ok; screenshots: $build/e2e-wine-window-rows.png $build/e2e-wine-details.png"
