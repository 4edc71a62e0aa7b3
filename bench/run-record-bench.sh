#!/usr/bin/env bash
# Builds the release preset and runs the fleet-size recording benchmark (SQLite): recording
# against the .zev at 1, 100 and 1000 devices, the fleet questions at 200 and 2000.
# `small` as the argument runs a few devices only.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target record_bench
exec build/release/bench/record_bench "$@"
