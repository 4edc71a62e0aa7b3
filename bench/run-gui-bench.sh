#!/usr/bin/env bash
# Runs the window benchmark on the offscreen platform: opening a full log into a
# painted table and applying the filter, as ratios against the core's rendering.
# Usage: bench/run-gui-bench.sh [RUNS]   (BUILD_DIR=... to use another release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/release}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" -j 2 --target gui_bench
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/gui_bench" "$@"
