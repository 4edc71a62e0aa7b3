#!/usr/bin/env bash
# Installs what is missing, builds the release zevlog and runs the program's main job:
# a whole download from the built-in device simulator, saved and exported.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zevlog
mkdir -p demo-out
cd demo-out
exec ../build/release/cli/zevlog demo "$@"
