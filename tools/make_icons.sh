#!/usr/bin/env bash
# Draws the Talvion application icon and writes the bundle icon files into
# icons/: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico
# (images 32, 16, 24, 48, 64 and 256 pixels square, 32 first, because the
# build embeds the first image of icon.ico as the default window icon).
# The picture is opaque: a deep teal square with a light "T" and an amber dot.
# Needs ImageMagick and icnsutils (scripts/bootstrap installs both).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/icons
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$convert" -size 1024x1024 xc:'#0f3b44' \
  -fill '#15566a' -draw 'circle 512,512 512,80' \
  -fill '#f2efe6' -draw 'roundrectangle 232,236 792,376 40,40' \
  -fill '#f2efe6' -draw 'roundrectangle 442,236 582,812 40,40' \
  -fill '#f4a62a' -draw 'circle 700,700 700,612' \
  -alpha off -depth 8 "$work/master.png"

size() { "$convert" "$work/master.png" -filter Lanczos -resize "$1x$1" -alpha off -depth 8 \
  "PNG24:$2"; }

mkdir -p "$out"
size 32 "$out/32x32.png"
size 128 "$out/128x128.png"
size 256 "$out/128x128@2x.png"

for s in 16 24 32 48 64 128 256 512; do size "$s" "$work/$s.png"; done
# 32-bit images in the icon file (alpha 255 everywhere), 32 pixels first.
"$convert" "$work/32.png" "$work/16.png" "$work/24.png" "$work/48.png" "$work/64.png" \
  "$work/256.png" -alpha on "$out/icon.ico"
png2icns "$out/icon.icns" "$work/16.png" "$work/32.png" "$work/48.png" "$work/128.png" \
  "$work/256.png" "$work/512.png" >/dev/null 2>&1 || true
test -s "$out/icon.icns"
