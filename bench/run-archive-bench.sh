#!/usr/bin/env bash
# Builds the release preset and runs the team archive benchmark on a throw-away
# PostgreSQL server (started and stopped by the program itself; as root it runs as the
# postgres account). Extra arguments go to the program: [DEVICES] [DOWNLOADS] [REPEATS].
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target archive_bench
exec build/release/bench/archive_bench "$@"
