#!/usr/bin/env bash
# Packs the window's two icon images into the program's Windows icon. Run once after
# ../resources/draw_resources.sh; the .ico is committed.
set -euo pipefail
cd "$(dirname "$0")"
convert ../resources/icon16.png ../resources/icon32.png morvane-update.ico
