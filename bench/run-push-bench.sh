#!/usr/bin/env bash
# Builds the release preset and runs the push benchmark on a throw-away durable
# PostgreSQL server (started and stopped by the program itself; as root it runs as the
# postgres account). Extra arguments go to the program:
# [--sizes 200,1000] [--visits 10] [--probes 5].
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset release >/dev/null
cmake --build --preset release -j 4 --target push_bench
exec build/release/bench/push_bench "$@"
