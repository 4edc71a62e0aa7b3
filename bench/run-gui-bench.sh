#!/usr/bin/env bash
# Runs the window benchmarks on the offscreen platform (QT_QPA_PLATFORM=xcb under
# xvfb-run for a real X server):
#   window   opening a full log into a painted table and applying the filter, as ratios
#            against the core's rendering
#   startup  zev2log with a full log on its command line, from process start to the
#            first painted frame, against a bare Qt window with an empty table view
#   download a full paced download through the windows against the line's own time,
#            and the window process's share of a core
#   chart    opening the chart window for a full log against opening the log
# Usage: bench/run-gui-bench.sh [window|startup|download|chart|all] [RUNS]   (BUILD_DIR=... for another build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/release}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" -j 2 --target gui_bench zev2log zevlog
what=${1:-all}
shift || true
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
case "$what" in
  window | startup | download | chart) "$build/bench/gui_bench" "$what" "$@" ;;
  all)
    "$build/bench/gui_bench" window "$@"
    "$build/bench/gui_bench" startup "$@"
    "$build/bench/gui_bench" chart "$@"
    "$build/bench/gui_bench" download
    ;;
  *) echo "usage: $0 [window|startup|download|chart|all] [RUNS]" >&2; exit 2 ;;
esac
