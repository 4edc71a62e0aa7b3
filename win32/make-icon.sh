#!/usr/bin/env bash
# Makes the Windows icon from the project's SVG: PNGs of 16, 32, 48 and 256 pixels
# (rsvg-convert), put together by icotool, the largest kept as PNG inside the icon.
# Usage: make-icon.sh SVG OUT.ico
set -euo pipefail
svg=$1 out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 16 32 48 256; do
  rsvg-convert -w "$size" -h "$size" "$svg" -o "$work/$size.png"
done
icotool -c -o "$out" "$work/16.png" "$work/32.png" "$work/48.png" -r "$work/256.png"
