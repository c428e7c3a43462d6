#!/usr/bin/env bash
# Builds the logic library and its tests for 64-bit Windows into build-windows/ and runs every
# test under Wine. Installs the cross compiler and Wine when they are missing. Needs no display.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
morvane_install_packages g++-mingw-w64-x86-64-posix mingw-w64 wine wine64

dir=build-windows
mkdir -p "$dir"
# A Wine installation of our own under the build folder; no Mono or Gecko (they would be
# downloaded), no debug chatter, no display.
export WINEPREFIX="$PWD/$dir/wine"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "Creating the Wine prefix in $WINEPREFIX"
  timeout 300 wineboot --init >"$dir/wine-init.log" 2>&1 || { cat "$dir/wine-init.log"; exit 1; }
  wineserver --wait
fi

# One Wine server for the whole build and test run: without it every test executable would
# start and stop a server of its own, which takes seconds each time.
# Wine's own services start with the first program and stay with the server; they are started
# here, away from the build's output, since a service holding the output of a test run open
# would keep that run from ending.
wineserver --persistent </dev/null >/dev/null 2>&1
wine cmd.exe /c exit </dev/null >/dev/null 2>&1
trap 'wineserver --kill >/dev/null 2>&1 || true' EXIT

morvane_build "$dir" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DMORVANE_LOGIC_ONLY=ON

cd "$dir"
# The whole run, verbose, goes to ctest.log. Shown here: the summary, each skipped test with
# its reason, and the output of the tests that failed.
status=0
# A test that waits for something Wine never delivers fails after two minutes instead of
# holding up the run.
ctest -V -j "$(nproc)" --timeout 120 >ctest.log 2>&1 || status=$?
awk '
  { sub(/\r$/, "") }  # Windows programs end their lines with CR LF
  /^[0-9]+: .*: Skipped$/ { split($0, a, ":"); reason[a[1]] = ""; collecting[a[1]] = 1; next }
  /^[0-9]+: \[  SKIPPED \]/ { split($0, a, ":"); n = a[1]; if (n in collecting) {
      sub(/^[0-9]+: \[  SKIPPED \] /, ""); sub(/ \([0-9]+ ms\)$/, "");
      print "Skipped: " $0 ":" reason[n]; delete collecting[n] } next }
  /^[0-9]+: / { split($0, a, ":"); n = a[1]; if (n in collecting) {
      line = $0; sub(/^[0-9]+: /, "", line); reason[n] = reason[n] " " line } }
' ctest.log
sed -n '/tests passed/,$p' ctest.log
if [ "$status" -ne 0 ]; then
  ctest --rerun-failed --output-on-failure 2>&1 | tail -n 300 || true
  echo "Windows tests under Wine: FAILED (full log: $dir/ctest.log)"
  exit "$status"
fi
