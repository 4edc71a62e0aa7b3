#!/usr/bin/env bash
# docs/report.png: the first page of a service report as zev2log writes it. The demo log
# is opened from the command line under a virtual X server, "Raport…" is pressed with
# the mouse, the save dialog gets the file name typed in, and the PDF that lands on
# disk is turned into a picture of its first page (pdftoppm, 60 dots per inch).
# Usage: scripts/report-look.sh [BUILD_DIR]   (default: build/release, built if needed)
# Needs Xvfb, openbox, xdotool and pdftoppm (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/look-desktop.sh
look_begin report-look "${1:-build/release}" pdftoppm
look_start_app --no-archive "$work/demo.zev"

# "Raport…" in the data group: the window is laid out at 120 dots per inch and this
# screen has 96, so its place is 0.8 of the layout's (the button's middle).
xdotool mousemove --window "$main" 100 358 click 1
dialog=
for _ in $(seq 100); do
  dialog=$(xdotool search --onlyvisible --name '^Zapisz raport$' 2>/dev/null | head -1) || true
  [ -n "$dialog" ] && break
  sleep 0.1
done
[ -n "$dialog" ] || { echo "report-look: no save dialog (did the click miss \"Raport…\"?)" >&2; exit 1; }
sleep 0.5
xdotool key ctrl+a
xdotool type --delay 10 "$work/report.pdf"
xdotool key Return
for _ in $(seq 200); do [ -s "$work/report.pdf" ] && break; sleep 0.1; done
[ -s "$work/report.pdf" ] || { echo "report-look: no report written" >&2; exit 1; }

mkdir -p docs
pdftoppm -png -r 60 -f 1 -l 1 -singlefile "$work/report.pdf" docs/report
echo "report-look: wrote docs/report.png ($(pdfinfo "$work/report.pdf" 2>/dev/null | sed -n 's/^Pages: *//p') pages)"
