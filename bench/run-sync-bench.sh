#!/usr/bin/env bash
# Builds the release preset and runs the team archive benchmark. Extra arguments go to
# the program: [--devices N] [--target TARGET].
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target sync_bench
exec build/release/bench/sync_bench "$@"
