#!/usr/bin/env bash
# Takes the screenshot docs/main-window.png: zev2log under a virtual X server with a
# log downloaded from the device simulator, the main window grabbed by Qt itself.
# Usage: scripts/look.sh [BUILD_DIR]   (default: build/release, built if needed)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
if [ "$build" = build/release ]; then
  cmake --preset release >/dev/null
fi
cmake --build "$build" -j 2 --target zev2log zevlog
build=$(realpath "$build")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$build/cli/zevlog" demo >/dev/null)

mkdir -p docs
# Polish interface, a 96 dpi screen; the program opens the log and saves the PNG
# itself (ZEV2LOG_OPEN / ZEV2LOG_GRAB exist only for this script).
LANG=pl_PL.UTF-8 LANGUAGE= LC_ALL= \
ZEV2LOG_OPEN="$work/demo.zev" ZEV2LOG_GRAB="$PWD/docs/main-window.png" \
  xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$build/app/zev2log"
echo "look: wrote docs/main-window.png"
