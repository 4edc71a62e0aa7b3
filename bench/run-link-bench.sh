#!/usr/bin/env bash
# Builds the release preset and runs the link benchmark: a full download from the
# device simulator unpaced and paced at 115200 bit/s, and a short one at 9600 bit/s.
# BUILD_DIR picks another build folder; "--quick" downloads 900 records instead of 5000;
# "--second-visit" downloads only the 40 records written since a first download, against
# a full download, both paced at 9600 bit/s (about 2 min 40 s).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/release}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
else
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEV_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target link_bench
exec "$build"/bench/link_bench "$@"
