#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and the sanitizers, and runs each for a
# bounded time on a copy of its seed corpus. FUZZ_SECONDS sets the time per target.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh fuzz
seconds=${FUZZ_SECONDS:-15}
build=build/fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

status=0
for target in "$build"/tests/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  work=$(mktemp -d)
  cp tests/fuzz/corpus/"${name#fuzz_}"/* "$work"/ 2>/dev/null || true
  echo "=== $name: ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/$name-" -print_final_stats=1 "$work" 2>"$build/$name.log"; then
    echo "$name: FAILED (see $build/$name.log; the input is saved beside it)"
    tail -n 40 "$build/$name.log"
    status=1
  fi
  grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/$name.log" | sed "s/^/  /"
  rm -rf "$work"
done
exit $status
