#!/usr/bin/env bash
# Builds the release preset and runs the derived history's benchmark: `history check`
# and the determinism check against `history list`, in SQLite and on a throw-away
# PostgreSQL server (started and stopped by the program itself; as root it runs as the
# postgres account). Exits 1 when two archives holding the same facts show different
# output. Arguments go to the program: [DEVICES] [DOWNLOADS] [REPEATS] (200 10 3; that
# size takes about 35 minutes, most of it the sync filling the server; 50 10 about 4).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target history_check_bench
exec build/release/bench/history_check_bench "$@"
