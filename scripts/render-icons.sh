#!/usr/bin/env bash
# Renders the hicolor PNG sizes of the program's icon from resources/icons/lockwarden.svg.
# The PNGs are committed, so a build needs no SVG renderer; run this again after changing the
# SVG (it needs rsvg-convert, from Debian's librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/.."
for size in 48 128 256; do
  rsvg-convert --width "$size" --height "$size" --keep-aspect-ratio \
    --output "resources/icons/hicolor/lockwarden-${size}.png" resources/icons/lockwarden.svg
done
