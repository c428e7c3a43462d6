#!/usr/bin/env bash
# Builds the whole Windows program and every test for Windows into build-windows/ and runs
# them all under Wine: the logic tests, the adapter tests (libcurl against the local status
# service on loopback, the extractor on the test archives), the widget tests on Qt's
# offscreen platform, and the end-to-end tests of morvane-update.exe, the real window in an
# X server of the run's own driven with xdotool. One Xvfb and one Wine server for the whole
# run; both, and every Wine process, are stopped at the end whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
morvane_install_packages "${MORVANE_WINDOWS_PACKAGES[@]}"
started=$(date +%s)
dir=build-windows
mkdir -p "$dir"
jobs=${MORVANE_JOBS:-$(nproc)}

export WINEPREFIX="$PWD/$dir/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset WAYLAND_DISPLAY

xvfb_pid=""
stop_all() {
  # Every Wine process of the prefix, then its server, then the X server.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap stop_all EXIT

# One X server on a display it picks itself; it writes the number once it accepts clients.
rm -f "$dir/xvfb.display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$dir/xvfb.display" \
  >"$dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1200); do
  [ -s "$dir/xvfb.display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$dir/xvfb.log"; exit 1; }
  sleep 0.05
done
[ -s "$dir/xvfb.display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -n 1 "$dir/xvfb.display")"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix in $WINEPREFIX"
  timeout 300 wineboot --init >"$dir/wine-init.log" 2>&1 || { cat "$dir/wine-init.log"; exit 1; }
  wineserver -w
fi
# Wine's own fonts for the native parts of the windows; DejaVu for Qt's offscreen platform.
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts" "$WINEPREFIX/drive_c/morvane-fonts"
cp -n /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
cp -n /usr/share/fonts/truetype/dejavu/*.ttf "$WINEPREFIX/drive_c/morvane-fonts/"
export QT_QPA_FONTDIR='C:\morvane-fonts'

# One Wine server for the whole build and test run, started with the display: a server
# started without it leaves later windows without one. Wine's own services start with the
# first program, here, away from the build's output.
wineserver -p </dev/null >/dev/null 2>&1
wine cmd.exe /c exit </dev/null >/dev/null 2>&1

MORVANE_JOBS=$jobs scripts/build-windows.sh
cmake --build "$dir" -j "$jobs"
built=$(date +%s)

# Wine starts its desktop process with the first program that opens a window, and that process
# keeps the standard handles it inherited: were it a test's, ctest would wait for it until the
# test's time-out. The program is started once here, away from the tests' output, in a folder
# that is no host installation (it ends at once with status 2).
mkdir -p "$dir/desktop-start"
(cd "$dir/desktop-start" && QT_QPA_PLATFORM=windows wine "$PWD/../morvane-update.exe" 1 \
  </dev/null >/dev/null 2>&1) || true

cd "$dir"
# The whole run, verbose, goes to ctest.log. Shown here: the summary, each skipped test with
# its reason, and the output of the tests that failed.
status=0
ctest -V -j "$jobs" --timeout 300 >ctest.log 2>&1 || status=$?
awk '
  { sub(/\r$/, "") }  # Windows programs end their lines with CR LF
  /^[0-9]+: .*: Skipped$/ { split($0, a, ":"); reason[a[1]] = ""; collecting[a[1]] = 1; next }
  /^[0-9]+: \[  SKIPPED \]/ { split($0, a, ":"); n = a[1]; if (n in collecting) {
      sub(/^[0-9]+: \[  SKIPPED \] /, ""); sub(/ \([0-9]+ ms\)$/, "");
      print "Skipped: " $0 ":" reason[n]; delete collecting[n] } next }
  /^[0-9]+: Skipped: / { sub(/^[0-9]+: /, ""); print; next }
  /^[0-9]+: SKIP: / { sub(/^[0-9]+: /, ""); print; next }
  /^[0-9]+: / { split($0, a, ":"); n = a[1]; if (n in collecting) {
      line = $0; sub(/^[0-9]+: /, "", line); reason[n] = reason[n] " " line } }
' ctest.log
sed -n '/tests passed/,$p' ctest.log
echo "Windows build and tests: $(( built - started )) s building, $(( $(date +%s) - built )) s testing"
if [ "$status" -ne 0 ]; then
  ctest --rerun-failed --output-on-failure 2>&1 | tail -n 300 || true
  echo "Windows tests under Wine: FAILED (full log: $dir/ctest.log)"
  exit "$status"
fi
