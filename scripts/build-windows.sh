#!/usr/bin/env bash
# Builds the Windows program, build-windows/morvane-update.exe: 64-bit, GUI subsystem, with
# its icon, version resource and manifest, Qt and the other libraries linked in statically
# (docs/windows.md). The libraries come from scripts/windows-libs.sh (cached after the first
# run). MORVANE_JOBS caps the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
morvane_install_packages "${MORVANE_WINDOWS_PACKAGES[@]}"

dir=build-windows
jobs=${MORVANE_JOBS:-$(nproc)}
prefix=$(scripts/windows-libs.sh | tail -n 1)
[ -f "$prefix/.complete" ] || { echo "build-windows: the libraries are missing" >&2; exit 1; }

# The local status service built for this machine: the tests under Wine talk to it. The
# vendor's signing tool too, which signs the test packages as the vendor's own machine would.
morvane_ccache_env
# shellcheck disable=SC2046
cmake -S . -B "$dir/host" $(morvane_ccache_args) -DMORVANE_BUILD_TESTS=OFF \
  -DMORVANE_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir/host" --target morvane-status-service morvane-sign -j "$jobs" >/dev/null

# morvane-update.exe is what is shipped, with no test switch in it. The program with the
# switches (morvane-update-test, MORVANE_TEST_HOOKS) is not made here: the tests that need it
# run in the Linux build only. The test programs get the switches of their own from the
# library morvane_test_hooks either way.
# The Wine runner of the toolchain file (test discovery, ctest) uses this prefix.
export WINEPREFIX="$PWD/$dir/wine" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# shellcheck disable=SC2046
cmake -S . -B "$dir" $(morvane_ccache_args) --no-warn-unused-cli \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DMORVANE_LOGIC_ONLY=OFF -DMORVANE_WINDOWS_PREFIX="$prefix" -DMORVANE_TEST_HOOKS=OFF \
  -DMORVANE_HOST_STATUS_SERVICE="$PWD/$dir/host/tools/status-service/morvane-status-service" \
  -DMORVANE_HOST_SIGN_TOOL="$PWD/$dir/host/tools/morvane-sign/morvane-sign" \
  >/dev/null
cmake --build "$dir" --target morvane-update -j "$jobs"
# What is shipped: the same program without its debugging symbols.
mkdir -p "$dir/dist"
x86_64-w64-mingw32-strip -o "$dir/dist/morvane-update.exe" "$dir/morvane-update.exe"
echo "Built $dir/morvane-update.exe ($(du -h "$dir/morvane-update.exe" | cut -f1)," \
  "shipped stripped as $dir/dist/morvane-update.exe, $(du -h "$dir/dist/morvane-update.exe" | cut -f1))"
