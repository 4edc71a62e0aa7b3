#!/usr/bin/env bash
# Installs what is missing, builds the normal (debug) and the sanitizer (asan) build
# and runs every test in both. Only what the tests run is built; .ci/run builds the
# benchmarks on its own.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs=$(nproc)
for preset in debug asan; do
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target zev_test_programs
  echo "=== $preset: tests"
  # The tests mostly wait for a simulated line or a window: twice as many at once as
  # there are cores keeps the cores busy without starving any of them.
  ctest --preset "$preset" -j "$((2 * jobs))"
done
