#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
morvane_install_packages
morvane_build build -DMORVANE_LOGIC_ONLY=OFF
cd build
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)"
