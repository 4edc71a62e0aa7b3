#!/usr/bin/env bash
# docs/report.png: the first page of a service report as zev2log writes it. The demo log
# is opened from the command line under a virtual X server, "Raport…" is pressed with
# the mouse, the save dialog gets the file name typed in, and the PDF that lands on
# disk is turned into a picture of its first page (pdftoppm, 60 dots per inch).
# Usage: scripts/report-look.sh [BUILD_DIR]   (default: build/release, built if needed)
# Needs Xvfb, openbox, xdotool and pdftoppm (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" -j 2 --target zev2log zevlog
build=$(realpath "$build")
for tool in Xvfb openbox xdotool pdftoppm; do
  command -v "$tool" >/dev/null || { echo "report-look: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

display=91
while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

# The user's own history and settings stay untouched.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
(cd "$work" && "$build/cli/zevlog" demo >/dev/null)
export LANG=pl_PL.UTF-8 LANGUAGE= LC_ALL=

"$build/app/zev2log" --no-archive "$work/demo.zev" >>"$work/app.log" 2>&1 &
app=$!
pids+=("$app")
main=
for _ in $(seq 150); do
  main=$(xdotool search --onlyvisible --pid "$app" --name 'ZEV2 LOG$' 2>/dev/null | head -1) || true
  [ -n "$main" ] && break
  sleep 0.1
done
[ -n "$main" ] || { echo "report-look: zev2log showed no window" >&2; exit 1; }
xdotool windowactivate --sync "$main"
sleep 1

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
