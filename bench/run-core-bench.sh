#!/usr/bin/env bash
# Builds the release preset and runs the core benchmark. Extra arguments go to the
# program: [ZEVLOG_PATH [REPEATS]].
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target core_bench zevlog
exec build/release/bench/core_bench "$@"
