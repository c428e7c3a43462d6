#!/usr/bin/env bash
# Installs what is missing, builds, and runs the update client in a sample host installation.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/setup.sh
morvane_install_packages
morvane_build build
echo "The demo is not assembled yet."
