#!/usr/bin/env bash
# Takes the screenshots in docs/ as a user sees the program: zev2log under a virtual X
# server with a window manager, driven by keyboard with xdotool, against the device
# simulator on a pseudo-terminal:
#   main-window.png      a demo log opened from the command line, Polish
#   main-window-en.png   the same after typing "ENG" and a space
#   progress-dialog.png  a download from a device on a 19200 bit/s line
#   filter-dialog.png    ">>>" (Alt+F) over the demo log
#   log-window.png       the log offered by a failed download's warning
# Usage: scripts/look.sh [BUILD_DIR]   (default: build/release, built if needed)
# Needs Xvfb, openbox, xdotool and ImageMagick (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" -j 2 --target zev2log zevlog
build=$(realpath "$build")
for tool in Xvfb openbox xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "look: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A display of our own, with a window manager: dialogs get frames and focus as on a desk.
display=91
while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
export DISPLAY=:$display
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
sleep 1

(cd "$work" && "$build/cli/zevlog" demo >/dev/null)
mkdir -p docs
export LANG=pl_PL.UTF-8 LANGUAGE= LC_ALL=

app=
start_app() {  # start_app [FILE]
  "$build/app/zev2log" "$@" >>"$work/app.log" 2>&1 &
  app=$!
  pids+=("$app")
  main=$(xdotool search --sync --onlyvisible --name '^ZEV2 LOG$' | head -1)
  xdotool windowactivate --sync "$main"
  sleep 1  # painted
}
wait_window() {  # wait_window TITLE
  xdotool search --sync --onlyvisible --name "^$1\$" | head -1
}
# The screen's top left corner down to the main window's frame: the windows the
# program opens stand there.
shot() {  # shot NAME
  local x y w h
  eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/local /')"
  w=$((X + WIDTH + 4))
  h=$((Y + HEIGHT + 4))
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "${w}x${h}+0+0" +repage "docs/$1"
  echo "look: wrote docs/$1"
}
end_app() {  # closes the main window, answering "Tak" when the program asks
  xdotool windowactivate --sync "$main"
  xdotool key alt+F4
  for _ in $(seq 30); do
    kill -0 "$app" 2>/dev/null || return 0
    if xdotool search --onlyvisible --name '^ZEV2 LOG$' | grep -qv "^$main\$"; then xdotool key alt+t; fi
    sleep 0.2
  done
  echo "look: zev2log did not end" >&2
  exit 1
}
open_port() {  # open_port PATH: typed into the port box, "Otwórz" by its key
  xdotool key Tab Tab ctrl+a
  xdotool type --delay 20 "$1"
  xdotool key alt+o
  sleep 0.5
}
simulate() {  # simulate ARGS...: prints the device's terminal
  "$build/cli/zevlog" simulate "$@" >"$work/sim.out" 2>>"$work/sim.log" &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$work/sim.out" ] && break; sleep 0.1; done
  cat "$work/sim.out"
}

# The main window with the demo log, then in English.
start_app "$work/demo.zev"
shot main-window.png
xdotool key Escape e n g space
sleep 0.5
shot main-window-en.png
end_app

# The filter dialog over the demo log.
start_app "$work/demo.zev"
xdotool key alt+f
wait_window Filtr >/dev/null
sleep 0.5
shot filter-dialog.png
xdotool key Escape
end_app

# A download on a slow line: the progress dialog on top; then the window closed.
port=$(simulate --records 5000 --pace 19200)
start_app
open_port "$port"
xdotool key Return  # the focus is on "Odbierz" once the port is open
wait_window 'Odbieranie danych' >/dev/null
sleep 2
shot progress-dialog.png
end_app

# A device that fails on page 7: the warning offers the log.
port=$(simulate --records 300 --fault checksum:cmd=page,page=7,times=0)
start_app
open_port "$port"
xdotool key Return
wait_window UWAGA >/dev/null
sleep 0.3
xdotool key alt+p  # "Pokaż log"
wait_window Log >/dev/null
sleep 0.5
shot log-window.png
end_app
