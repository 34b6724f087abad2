#!/usr/bin/env bash
# Draws the application icon (a green rounded square with a white "P") in every size we ship.
# The outputs are committed; run this again only to change the mark. Needs ImageMagick.
# icon.svg is the same mark drawn by hand as vectors (the glyph's outline from the same font, at
# the same size and place); change it with the mark. The package test compares the two.
set -euo pipefail
cd "$(dirname "$0")"
font=$(fc-match -f '%{file}' 'DejaVu Sans:bold')
convert -size 256x256 xc:none \
    -fill '#16a34a' -draw 'roundrectangle 8,8 247,247 56,56' \
    -fill white -font "$font" -pointsize 200 -gravity center -annotate +6+4 'P' \
    icon-256.png
for size in 128 32 16; do
    convert icon-256.png -filter Lanczos -resize ${size}x${size} icon-${size}.png
done
# The tray's 16 x 16 image as plain RGBA pixels (1024 bytes), compiled into the host.
convert icon-16.png -depth 8 rgba:icon-16.rgba
convert icon-16.png icon-32.png icon-128.png icon-256.png icon.ico
