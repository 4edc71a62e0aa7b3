#!/usr/bin/env bash
# Screenshot of the Windows window program under Wine: zev2log.exe started with a
# downloaded 5000-record log on its command line, on Xvfb with openbox, saved with its
# frame as docs/main-window-windows.png.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
./scripts/install-deps.sh windows
# SQLite for the cross build, from Debian's sqlite3 source package, cached outside the
# clone (built once per version; afterwards this finds it in a second).
sqlite_dir=$(./scripts/build-mingw-sqlite.sh | tail -n1)
export ZEV_MINGW_SQLITE_DIR=$sqlite_dir
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target zevlog
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j 2 --target zev2log
native=$root/build/release/cli/zevlog
export WINEPREFIX=$root/build/wine-look-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LANG=pl_PL.UTF-8
work=$(mktemp -d)
pids=()
source "$root/scripts/wine-desktop.sh"
cleanup() {
  wine_desktop_stop
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
wine_desktop_start own

cd "$work"
# The programs run here keep their history in the scratch folder, never in the user's.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
"$native" simulate --records 5000 --newest 1234 >sim.out 2>/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -s sim.out ] && break; sleep 0.1; done
"$native" download --port "$(head -n1 sim.out)" -o demo.zev --lang pl >/dev/null 2>&1
timeout 120 wine "$root/build/mingw/win32/zev2log.exe" demo.zev >/dev/null 2>&1 &
# The title names the open file: "demo.zev – ZEV2 LOG".
window=$(timeout 60 xdotool search --sync --onlyvisible --name 'ZEV2 LOG$' | head -n1) || true
[ -n "$window" ] || { echo "no zev2log.exe window appeared" >&2; exit 1; }
sleep 2  # the table painted, the frame drawn
mkdir -p "$root/docs"
import -window "$window" -frame "$root/docs/main-window-windows.png"
echo "saved docs/main-window-windows.png"
