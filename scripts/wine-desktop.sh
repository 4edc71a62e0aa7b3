# Sourced by the scripts that run the Windows programs under Wine: a virtual X screen
# with a window manager (without one every hide of a window costs Wine 2 s) and a
# booted prefix in $WINEPREFIX.
#
#   wine_desktop_start [own]  starts Xvfb and openbox and exports DISPLAY; without "own"
#                             an X display already set (a caller's) is used instead
#   wine_desktop_stop         ends the prefix's Wine server and what the start began

WINE_DESKTOP_PIDS=()

wine_desktop_start() {
  if [ "${1:-}" = own ] || [ -z "${DISPLAY:-}" ]; then
    local display_file
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    WINE_DESKTOP_PIDS+=($!)
    for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
    if [ ! -s "$display_file" ]; then
      rm -f "$display_file"
      echo "Xvfb did not start" >&2
      return 1
    fi
    export DISPLAY=":$(head -n1 "$display_file")"
    rm -f "$display_file"
    openbox --sm-disable >/dev/null 2>&1 &
    WINE_DESKTOP_PIDS+=($!)
  fi
  timeout 300 wineboot -i >/dev/null 2>&1 || true
  timeout 120 wineserver -w || true
}

wine_desktop_stop() {
  timeout 60 wineserver -k 2>/dev/null || true
  local pid
  for pid in "${WINE_DESKTOP_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  WINE_DESKTOP_PIDS=()
}
