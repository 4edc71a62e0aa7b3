# Sourced by the scripts that picture zev2log for docs/ (look.sh, report-look.sh): the
# program built, a display of their own with a window manager (dialogs get frames and
# focus as on a desk) at 96 dots per inch, a work folder that also holds the program's
# data and settings (the user's own stay untouched) with the demo log in it, and the
# program started on it. Everything started ends with the script.
#
#   look_begin NAME BUILD_DIR TOOL...  builds zev2log and zevlog into BUILD_DIR (the
#                                      release preset when it is build/release), sets
#                                      build, checks the tools, starts the display and
#                                      sets work (demo.zev inside)
#   look_start_app ARGS...             starts zev2log, sets app and main (its window)

look_begin() {
  look_name=$1
  build=$2
  shift 2
  if [ "$build" = build/release ]; then
    cmake --preset release >/dev/null
  fi
  cmake --build "$build" -j 2 --target zev2log zevlog
  build=$(realpath "$build")
  local tool
  for tool in Xvfb openbox xdotool "$@"; do
    command -v "$tool" >/dev/null || { echo "$look_name: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
  done

  work=$(mktemp -d)
  pids=()
  trap look_cleanup EXIT

  local display=91
  while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
  export DISPLAY=:$display
  Xvfb "$DISPLAY" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
  openbox >"$work/openbox.log" 2>&1 &
  pids+=($!)
  sleep 1

  export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
  (cd "$work" && "$build/cli/zevlog" demo >/dev/null)
  export LANG=pl_PL.UTF-8 LANGUAGE= LC_ALL=
}

look_cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Children started in a subshell (a simulator whose terminal is read as $(...)).
  if [ -f "$work/child.pids" ]; then
    while read -r pid; do kill "$pid" 2>/dev/null || true; done <"$work/child.pids"
  fi
  rm -rf "$work"
}

look_start_app() {
  "$build/app/zev2log" "$@" >>"$work/app.log" 2>&1 &
  app=$!
  pids+=("$app")
  # The title names the open file: "demo.zev – ZEV2 LOG".
  # Only this run's window: the one of the program just ended may still be listed, and
  # a search that meets a window as it goes fails; it is asked again.
  main=
  for _ in $(seq 150); do
    main=$(xdotool search --onlyvisible --pid "$app" --name 'ZEV2 LOG$' 2>/dev/null | head -1) || true
    [ -n "$main" ] && break
    sleep 0.1
  done
  [ -n "$main" ] || { echo "$look_name: zev2log showed no window" >&2; exit 1; }
  xdotool windowactivate --sync "$main"
  sleep 1  # painted
}
