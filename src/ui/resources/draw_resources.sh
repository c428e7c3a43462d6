#!/usr/bin/env bash
# Draws the window's logo and icon with ImageMagick. Run once; the PNGs are committed.
set -euo pipefail
cd "$(dirname "$0")"

# Logo, 184 x 619: a light blue field that the red status line stays readable on, a dark band
# down the left edge and the product name written upwards.
convert -size 184x619 gradient:'#eef0ff'-'#7c8ad6' \
  -fill '#1c2a78' -draw 'rectangle 0,0 13,618' \
  -fill '#1c2a78' -font DejaVu-Sans-Bold -pointsize 30 \
  -gravity center -annotate 270x270+40+0 'MorvaneNet' \
  -strip PNG24:logo.png

# Icon: two opposed horizontal arrows, the upper one to the right, the lower one to the left.
icon() {
  local size=$1 s
  s=$(awk "BEGIN { print $size / 32 }")
  convert -size "${size}x${size}" xc:none \
    -fill '#008000' -stroke '#003000' -strokewidth "$s" \
    -draw "scale $s,$s polygon 2,5 19,5 19,1 30,8 19,15 19,11 2,11" \
    -fill '#0000c0' -stroke '#000050' \
    -draw "scale $s,$s polygon 29,20 13,20 13,16 2,23 13,30 13,26 29,26" \
    -colors 16 -strip "PNG8:icon${size}.png"
}
icon 32
icon 16
