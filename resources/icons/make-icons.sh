#!/usr/bin/env bash
# Redraws the application icon at the four sizes the window and the desktop use.
# The PNGs are committed; run this only after changing the drawing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
master=$(mktemp --suffix=.png)
trap 'rm -f "$master"' EXIT
# A dark blue rounded tile, a controller chip outline with pins, and an upward
# arrow for "new firmware going in".
convert -size 256x256 xc:none \
  -fill '#1f4e8c' -draw 'roundrectangle 8,8 247,247 40,40' \
  -fill '#2f6fbf' -draw 'roundrectangle 20,20 235,235 32,32' \
  -stroke '#d8e6f7' -strokewidth 10 -fill none -draw 'roundrectangle 64,88 192,216 12,12' \
  -stroke none -fill '#d8e6f7' \
  -draw 'rectangle 84,218 98,236' -draw 'rectangle 121,218 135,236' -draw 'rectangle 158,218 172,236' \
  -draw 'rectangle 46,110 62,124' -draw 'rectangle 46,146 62,160' -draw 'rectangle 46,182 62,196' \
  -draw 'rectangle 194,110 210,124' -draw 'rectangle 194,146 210,160' -draw 'rectangle 194,182 210,196' \
  -fill '#ffd23f' -draw 'polygon 128,28 176,84 146,84 146,168 110,168 110,84 80,84' \
  PNG32:"$master"
for size in 32 64 128 256; do
  convert "$master" -filter Lanczos -resize "${size}x${size}" PNG32:"qx17-updater-${size}.png"
done
