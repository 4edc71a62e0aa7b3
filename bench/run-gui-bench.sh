#!/usr/bin/env bash
# Builds the release build and runs the window benchmark on the offscreen platform.
# Usage: bench/run-gui-bench.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target gui_bench
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} ./build/release/bench/gui_bench "$@"
