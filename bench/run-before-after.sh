#!/usr/bin/env bash
# Builds this tree's before_after_bench and the same program against an earlier commit
# (default: BASE below, the archive before the history was derived from its facts), in a
# scratch checkout under build/, then runs both one after the other, so that the two
# figures come from one run on one machine. Usage: run-before-after.sh [COMMIT] [DEVICES] [DOWNLOADS]
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-6364a1b}
devices=${2:-200}
downloads=${3:-1}
root=$PWD
scratch=$root/build/before-after
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target before_after_bench
want=$(git rev-parse "$base")
if [ "$(cat "$scratch/commit" 2>/dev/null)" != "$want" ]; then
  rm -rf "$scratch"
  mkdir -p "$scratch"
  git archive --format=tar --prefix=src/ "$want" | tar -x -C "$scratch"
  echo "$want" >"$scratch/commit"
fi
# The program is this tree's; the earlier tree gets it added to its benchmarks.
cp bench/before_after_bench.cpp "$scratch/src/bench/"
grep -q before_after_bench "$scratch/src/bench/CMakeLists.txt" || cat >>"$scratch/src/bench/CMakeLists.txt" <<'CM'
add_executable(before_after_bench before_after_bench.cpp)
target_include_directories(before_after_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/pg)
target_link_libraries(before_after_bench PRIVATE zev_pg_test_server zev_store zevcore)
CM
(cd "$scratch/src" && cmake --preset release >/dev/null && cmake --build --preset release -j "$(nproc)" --target before_after_bench)
echo "=== before ($base)"
"$scratch/src/build/release/bench/before_after_bench" "$devices" "$downloads"
echo "=== after ($(git rev-parse --short HEAD))"
build/release/bench/before_after_bench "$devices" "$downloads"
