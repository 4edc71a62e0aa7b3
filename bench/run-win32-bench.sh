#!/usr/bin/env bash
# The window program's benchmark under Wine, on a display of its own with openbox:
# opening a full 5000-record log into the painted list view against the core's
# rendering (ratio, goal under 3), the idle window's processor time, and a whole paced
# download from the simulator (default 115200 bit/s) against the line's own time
# (goal within 5 %) with the process's processor time while it waits (goal under 3 %).
# Usage: bench/run-win32-bench.sh [RUNS]   (PACE=BAUD for another line speed)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${1:-9}
pace=${PACE:-115200}
./scripts/install-deps.sh windows
# SQLite for the cross build, from Debian's sqlite3 source package, cached outside the
# clone (built once per version; afterwards this finds it in a second).
sqlite_dir=$(./scripts/build-mingw-sqlite.sh | tail -n1)
export ZEV_MINGW_SQLITE_DIR=$sqlite_dir
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target zevlog
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j 2 --target win32_bench zevlog
native=$root/build/release/cli/zevlog
export WINEPREFIX=$root/build/wine-bench-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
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
sim() {  # output file, arguments... (not in a subshell: cleanup must know the process)
  local out=$1; shift
  "$native" simulate "$@" >"$out" 2>/dev/null &
  pids+=($!)
  for _ in $(seq 50); do [ -s "$out" ] && break; sleep 0.1; done
}
sim full.out --records 5000 --newest 1234
"$native" download --port "$(head -n1 full.out)" -o full.zev --lang pl >/dev/null 2>&1 || true
sim paced.out --records 5000 --newest 1234 --pace "$pace"
ln -sfn "$(head -n1 paced.out)" "$WINEPREFIX/dosdevices/com8"
ZEV_BENCH_PACED_PORT=COM8 ZEV_BENCH_PACE=$pace \
  timeout 600 wine "$root/build/mingw/win32_bench.exe" "$(timeout 60 winepath -w full.zev)" "$runs" | tr -d '\r'
# The same paced download by zevlog.exe under the same Wine: what the link itself takes
# there, without any window (Wine's serial waits on a pseudo-terminal go in 5 ms slices).
start=$(date +%s%N)
timeout 600 wine "$root/build/mingw/cli/zevlog.exe" download --port COM8 -o cli.zev --lang pl >/dev/null 2>&1 || true
echo "zevlog.exe download of the same paced log under Wine: wall $(( ($(date +%s%N) - start) / 1000000 )) ms" \
  "(including Wine's start of the program)"
