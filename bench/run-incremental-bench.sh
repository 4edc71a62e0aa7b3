#!/usr/bin/env bash
# Builds the release preset and runs the second-visit benchmark: a download of only the
# 40 records written since the last download against a full one, both from the device
# simulator paced at 9600 bit/s (the full one takes about 2 min 40 s).
# BUILD_DIR picks another build folder; "--quick" uses a ring of 900 records.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/release}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEV_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target incremental_bench
exec "$build"/bench/incremental_bench "$@"
