#!/usr/bin/env bash
# Builds the release preset and runs the history archive benchmark. Extra arguments go
# to the program: [REPEATS] [DOWNLOADS] (of the one device whose N-th recording is timed).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target store_bench
exec build/release/bench/store_bench "$@"
