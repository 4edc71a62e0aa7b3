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
  # One test a core: the paced-line tests hold a simulated device to the line's real
  # timing, which a starved simulator cannot keep.
  ctest --preset "$preset" -j "$jobs"
done
