#!/usr/bin/env bash
# Takes the screenshots in docs/ as a user sees the program: zev2log under a virtual X
# server with a window manager, driven by keyboard with xdotool, against the device
# simulator on a pseudo-terminal:
#   main-window.png      a demo log opened from the command line, Polish
#   main-window-en.png   the same after typing "ENG" and a space
#   progress-dialog.png  a download from a device on a 9600 bit/s line: phase, pages,
#                        records and the time left
#   progress-dialog-en.png  the same in English
#   progress-handshake.png  a silent device: the whole handshake's time left
#   save-question.png    "Otwórz" over a downloaded log not yet saved
#   filter-dialog.png    ">>>" (Alt+F) over the demo log
#   filtered-table.png   the demo log filtered to AWARIA with the mouse: the count and >>>
#   summary.png          a month typed into the filter bar, "Podsumowanie" over the table
#   highlighted-table.png  values out of their limits marked, one cell's tool tip
#   limits-dialog.png    "Granice wartości" (Alt+G) with the defaults
#   failure-warning.png  a device whose page 7 keeps failing: the warning
#   log-window.png       the log offered by that warning
#   device-question.png  a download from a device the history does not know yet
#   history-window.png   a device read twice with its ring overwritten in between: the
#                        history with its gap row
#   chart.png            "Wykres" over the demo log, zoomed in with the wheel
# Usage: scripts/look.sh [BUILD_DIR]   (default: build/release, built if needed)
# Needs Xvfb, openbox, xdotool and ImageMagick (scripts/install-deps.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/look-desktop.sh
look_begin look "${1:-build/release}" import convert
mkdir -p docs

app=
# The history the program keeps; the downloads whose boxes are shot keep none, so that
# no device question stands over them.
archive_args=(--archive "$work/archive.sqlite")
start_app() {  # start_app [ARGS]
  look_start_app "${archive_args[@]}" "$@"
}
wait_window() {  # wait_window TITLE
  # Asked again and again rather than with --sync: a window that goes while xdotool
  # looks at it (the progress dialog closing) ends its search with an X error.
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) || true
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  echo "look: no window \"$1\"" >&2
  return 1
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
# As shot, but down to whichever reaches further: the main window or `window`.
shot_with() {  # shot_with NAME WINDOW
  local x y w h mw mh
  eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/local /')"
  mw=$((X + WIDTH + 4))
  mh=$((Y + HEIGHT + 4))
  eval "$(xdotool getwindowgeometry --shell "$2" | sed 's/^/local /')"
  w=$((X + WIDTH + 4))
  h=$((Y + HEIGHT + 4))
  [ "$mw" -gt "$w" ] && w=$mw
  [ "$mh" -gt "$h" ] && h=$mh
  import -window root "$work/screen.png"
  convert "$work/screen.png" -crop "${w}x${h}+0+0" +repage "docs/$1"
  echo "look: wrote docs/$1"
}
end_app() {  # closes the main window, answering "Tak" ("Yes") when the program asks
  local yes=alt+t
  case "$LANG" in pl*) ;; *) yes=alt+y ;; esac
  xdotool windowactivate --sync "$main"
  xdotool key alt+F4
  for _ in $(seq 30); do
    if ! kill -0 "$app" 2>/dev/null; then
      sleep 0.5  # its windows gone from the window manager too
      return 0
    fi
    if xdotool search --onlyvisible --name '^ZEV2 LOG$' | grep -qv "^$main\$"; then xdotool key "$yes"; fi
    sleep 0.2
  done
  echo "look: zev2log did not end" >&2
  exit 1
}
open_port() {  # open_port PATH: typed into the port box, Enter opens it
  xdotool key Tab Tab ctrl+a
  xdotool type --delay 20 "$1"
  xdotool key Return
  sleep 0.5
}
click() {  # click WINDOW X Y: the mouse at a point of the window, left button
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.3
}
simulate() {  # simulate ARGS...: prints the device's terminal
  "$build/cli/zevlog" simulate "$@" >"$work/sim.out" 2>>"$work/sim.log" &
  # Called as port=$(simulate ...), a subshell: its pids+= would end with it, so the
  # simulator's pid goes to a file the cleanup reads.
  echo $! >>"$work/child.pids"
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

# Reading the demo log: a month typed into the filter bar (Alt+C, Alt+I) and the
# summary (Alt+S) beside the window, following that range.
start_app "$work/demo.zev"
xdotool key alt+c
xdotool type --delay 20 "2026-11-01"
xdotool key Return
xdotool key alt+i
xdotool type --delay 20 "2026-11-30"
xdotool key Return
sleep 0.5
xdotool key alt+s
summary=$(wait_window 'Podsumowanie.*ZEV2 LOG')
# Over the table's right half: the filter bar and the count stay in view.
xdotool windowmove "$summary" 440 110
sleep 1
shot_with summary.png "$summary"
end_app

# A highlighted table: the demo log's values out of the default limits, the pointer
# resting on one of them (its tool tip), then the limits dialog (Alt+G).
start_app "$work/demo.zev"
xdotool mousemove --window "$main" 682 155  # row 2's +5V cell
sleep 2.5
# Wider than the window: the tool tip reaches past its right edge.
eval "$(xdotool getwindowgeometry --shell "$main" | sed 's/^/mainGeometry_/')"
import -window root "$work/screen.png"
convert "$work/screen.png" -crop "$((mainGeometry_X + mainGeometry_WIDTH + 160))x$((mainGeometry_Y + mainGeometry_HEIGHT + 4))+0+0" \
  +repage docs/highlighted-table.png
echo "look: wrote docs/highlighted-table.png"
xdotool key alt+g
limits=$(wait_window 'Granice warto.*')
xdotool windowmove "$limits" 300 200
sleep 0.8
shot_with limits-dialog.png "$limits"
xdotool key Escape  # "Anuluj": the limits stay
sleep 0.3
end_app

# The filter dialog over the demo log, then AWARIA alone chosen with the mouse. The
# dialog is designed at 120 dots per inch and this screen has 96: 0.8 of its sizes.
start_app "$work/demo.zev"
xdotool key alt+f
filter=$(wait_window Filtr)
sleep 0.5
shot filter-dialog.png
click "$filter" 303 63   # "Odznacz wszystkie"
click "$filter" 30 158   # the eighth box, AWARIA
click "$filter" 261 281  # "Zastosuj"
sleep 0.5
shot filtered-table.png
end_app

# "Wykres" over the demo log: eight notches of the wheel in around the middle. The button stands at (130, 566) of the 120-dpi design, 106 x 33:
# 0.8 of that here.
start_app "$work/demo.zev"
click "$main" 146 466
chartWindow=$(wait_window Wykres)
xdotool windowmove "$chartWindow" 0 0
sleep 0.5
xdotool mousemove --window "$chartWindow" 560 300
for _ in $(seq 8); do xdotool click 4; sleep 0.1; done
sleep 0.5
# The chart window alone: it stands over the main window.
eval "$(xdotool getwindowgeometry --shell "$chartWindow" | sed 's/^/chart_/')"
import -window root "$work/screen.png"
convert "$work/screen.png" -crop "${chart_WIDTH}x${chart_HEIGHT}+0+0" +repage docs/chart.png
echo "look: wrote docs/chart.png"
# Closed first (Escape), so that Alt+F4 reaches the main window.
xdotool windowactivate --sync "$chartWindow" key Escape
sleep 0.3
end_app

# A download on a line paced at 9600 bit/s: the progress dialog on top with its figures.
archive_args=(--no-archive)
port=$(simulate --records 5000 --pace 9600)
start_app
open_port "$port"
xdotool key Return  # the focus is on "Odbierz" once the port is open
wait_window 'Odbieranie danych' >/dev/null
sleep 5
shot progress-dialog.png
# Cancelled: what arrived stays on screen, and "Otwórz" of the data group (Alt+T)
# asks before the chosen file would replace it.
progress=$(wait_window 'Odbieranie danych')
xdotool windowactivate --sync "$progress"
xdotool key Escape
wait_window UWAGA >/dev/null
sleep 0.3
xdotool key Return
sleep 0.5
xdotool windowactivate --sync "$main"
xdotool key alt+t
wait_window 'Otw.*rz plik' >/dev/null  # the pattern in ASCII: xdotool matches bytes
sleep 0.5
xdotool type --delay 10 "$work/demo.zev"
xdotool key Return
for _ in $(seq 50); do
  xdotool search --onlyvisible --name '^ZEV2 LOG$' | grep -qv "^$main\$" && break
  sleep 0.1
done
sleep 0.5
shot save-question.png
xdotool key Escape  # "Anuluj": nothing is replaced
sleep 0.5
end_app

# The same download in English.
LANG=en_US.UTF-8
port=$(simulate --records 5000 --pace 9600)
start_app
open_port "$port"
xdotool key Return
wait_window 'Data transfer' >/dev/null
sleep 5
shot progress-dialog-en.png
end_app
LANG=pl_PL.UTF-8

# A device that does not answer: the whole handshake's time left.
port=$(simulate --records 300 --fault noanswer:cmd=ver,times=0)
start_app
open_port "$port"
xdotool key Return
wait_window '.*z ZEV - czekaj.*' >/dev/null
sleep 3
shot progress-handshake.png
end_app

# A device that fails on page 7: the warning, which offers the log.
port=$(simulate --records 300 --fault checksum:cmd=page,page=7,times=0)
start_app
open_port "$port"
xdotool key Return
wait_window UWAGA >/dev/null
sleep 0.3
shot failure-warning.png
xdotool key alt+p  # "Pokaż log"
wait_window Log >/dev/null
sleep 0.5
shot log-window.png
end_app

archive_args=(--archive "$work/archive.sqlite")

# A device the history does not know: the question for its name and site, skipped.
port=$(simulate --records 300)
start_app
open_port "$port"
xdotool key Return
question=$(wait_window 'Urz.*dzenie')  # the pattern in ASCII: xdotool matches bytes
sleep 0.5
shot_with device-question.png "$question"
xdotool key Escape
sleep 0.5
end_app

# A device downloaded twice by zevlog with its ring overwritten in between: "Historia"
# (Alt+H) shows its history with the gap row.
history="$work/history.sqlite"
port=$(simulate --records 12)  # a short ring, so that the gap stands within the first rows
"$build/cli/zevlog" download --port "$port" -o "$work/first.zev" --archive "$history" \
  --device "Stacja Poznań 3" >/dev/null
port=$(simulate --from "$work/first.zev" --advance 20)
"$build/cli/zevlog" download --port "$port" -o "$work/second.zev" --archive "$history" \
  --device "Stacja Poznań 3" >/dev/null
# Started in the work folder with the archive named as it lies there: the window's
# "Archiwum:" line shows the file's name, not where this run keeps its files.
archive_args=(--archive history.sqlite)
cd "$work"
start_app second.zev
cd "$OLDPWD"
xdotool key alt+h
historyWindow=$(wait_window 'Historia.*ZEV2 LOG')
xdotool windowmove "$historyWindow" 0 0
sleep 1
shot_with history-window.png "$historyWindow"
end_app
