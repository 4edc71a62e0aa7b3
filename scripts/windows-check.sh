#!/usr/bin/env bash
# Builds zevlog.exe and zev2log.exe with MinGW-w64 and runs them under Wine beside the
# native build: show and export must give the same bytes, and a download through COM3
# and COM10 (Wine's dosdevices links to the simulator's pseudo-terminal) the same image
# and the same log lines. Then runs win32_tests (the serial port) and win32_gui_tests
# (the window program's real windows, on Xvfb with openbox: without a window manager
# every hide of a window costs Wine 2 s), and builds and checks the installer.
# Every Wine run has a time limit: a crash there can start a debugger that waits.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
./scripts/install-deps.sh windows
# SQLite for the cross build, from Debian's sqlite3 source package, cached outside the
# clone (built once per version; afterwards this finds it in a second).
sqlite_dir=$(./scripts/build-mingw-sqlite.sh | tail -n1)
export ZEV_MINGW_SQLITE_DIR=$sqlite_dir
# libxlsxwriter (the full export's .xlsx) likewise, from Debian's own source package.
xlsxwriter_dir=$(./scripts/build-mingw-xlsxwriter.sh | tail -n1)
export ZEV_MINGW_XLSXWRITER_DIR=$xlsxwriter_dir

echo "=== native build"
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target zevlog
native=$root/build/release/cli/zevlog

echo "=== Windows build (MinGW-w64)"
cmake --preset mingw >/dev/null
cmake --build --preset mingw -j "$(nproc)" --target zevlog zev2log win32_tests win32_gui_tests store_tests
exe=$root/build/mingw/cli/zevlog.exe
win32_tests=$root/build/mingw/tests/win32/win32_tests.exe
win32_gui_tests=$root/build/mingw/tests/win32/win32_gui_tests.exe
store_tests=$root/build/mingw/tests/win32/store/store_tests.exe
zev2log=$root/build/mingw/win32/zev2log.exe

export WINEPREFIX=$root/build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
check_start=$(date +%s)

# A display of its own for the windows, with a window manager.
source "$root/scripts/wine-desktop.sh"
start=$(date +%s%N)
wine_desktop_start own
echo "=== Wine prefix ready in $(( ($(date +%s%N) - start) / 1000000 )) ms"

work=$(mktemp -d)
sim_pid=""
stalled_pid=""
extra_sims=()
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  for pid in "${extra_sims[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Stopped, so only SIGKILL ends it; the wait keeps bash from reporting the kill.
  if [ -n "$stalled_pid" ]; then { kill -KILL "$stalled_pid"; wait "$stalled_pid"; } 2>/dev/null || true; fi
  wine_desktop_stop
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
# The programs run here keep their history in the scratch folder, never in the user's.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"
failures=0
check() {  # name, command...
  local name=$1; shift
  if "$@"; then echo "ok    $name"; else echo "FAIL  $name"; failures=$((failures + 1)); fi
}
same_lines() { diff <(tr -d '\r' <"$1") <(tr -d '\r' <"$2") >/dev/null; }
lacks() { ! grep -q -e "$1" "$2"; }
win() { timeout 120 wine "$exe" "$@"; }

# A simulator the native and the Windows zevlog both download from.
start_sim() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null || true
  "$native" simulate "$@" >sim.out 2>sim.err &
  sim_pid=$!
  for _ in $(seq 50); do [ -s sim.out ] && break; sleep 0.1; done
  pty=$(head -n1 sim.out)
  [ -e "$pty" ] || { echo "simulator did not start"; cat sim.err; exit 1; }
}

start_sim --records 5000 --newest 1234
"$native" download --port "$pty" -o native.zev --log native.log --lang pl 2>/dev/null
for port in COM3 COM10; do
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/${port,,}"
  rc=0
  win download --port "$port" -o "win-$port.zev" --log "win-$port.log" --lang pl 2>/dev/null || rc=$?
  check "download through $port exits 0" test "$rc" = 0
  check "download through $port saves the same image" cmp -s native.zev "win-$port.zev"
  check "download through $port writes the same log lines" same_lines native.log "win-$port.log"
done

# A communication error ends the same way on both.
start_sim --records 90 --newest 40 --fault checksum:cmd=para,times=0
ln -sfn "$pty" "$WINEPREFIX/dosdevices/com3"
rc_native=0; "$native" download --port "$pty" -o n-fail.zev --log n-fail.log --lang en 2>/dev/null || rc_native=$?
rc_win=0; win download --port COM3 -o w-fail.zev --log w-fail.log --lang en 2>/dev/null || rc_win=$?
check "communication error: exit 4 on both" test "$rc_native/$rc_win" = "4/4"
check "communication error: same log lines" same_lines n-fail.log w-fail.log
check "communication error: no file written" test ! -e w-fail.zev

for lang in pl en; do
  "$native" show native.zev --tsv --lang "$lang" >"n-$lang.tsv"
  win show native.zev --tsv --lang "$lang" >"w-$lang.tsv"
  check "show --tsv --lang $lang: same bytes" cmp -s "n-$lang.tsv" "w-$lang.tsv"
  "$native" show native.zev --lang "$lang" --only 1,65,68 >"n-$lang.txt"
  win show native.zev --lang "$lang" --only 1,65,68 >"w-$lang.txt"
  check "show --only --lang $lang: same bytes" cmp -s "n-$lang.txt" "w-$lang.txt"
  "$native" export native.zev -o "n-$lang.csv" --lang "$lang"
  win export native.zev -o "w-$lang.csv" --lang "$lang"
  check "export --lang $lang: same bytes" cmp -s "n-$lang.csv" "w-$lang.csv"
  "$native" export native.zev -o - --lang "$lang" --only 3,4,9 >"n-$lang-filtered.csv"
  win export native.zev -o - --lang "$lang" --only 3,4,9 >"w-$lang-filtered.csv"
  check "export -o - --only --lang $lang: same bytes" cmp -s "n-$lang-filtered.csv" "w-$lang-filtered.csv"
  # The full export: the CSV byte for byte, the .xlsx cell for cell (another reader).
  "$native" export native.zev --full -o "n-$lang-full.csv" --lang "$lang" --only 1,68 --grep 0
  win export native.zev --full -o "w-$lang-full.csv" --lang "$lang" --only 1,68 --grep 0
  check "export --full .csv --lang $lang: same bytes" cmp -s "n-$lang-full.csv" "w-$lang-full.csv"
  "$native" export native.zev --full -o "n-$lang-full.xlsx" --lang "$lang"
  win export native.zev --full -o "w-$lang-full.xlsx" --lang "$lang"
  check "export --full .xlsx --lang $lang: the same cells" \
    /usr/bin/python3 "$root/tests/core/check_full_export.py" same "n-$lang-full.xlsx" "w-$lang-full.xlsx"
done
# The history: zevlog.exe keeps a .zev file in an archive of its own (SQLite built for
# Windows) and shows it as the native program does from the same file; the same file
# twice is one download, and the kept download comes back byte for byte.
"$native" history import native.zev --archive n-hist.sqlite --device "Stacja 1" >/dev/null 2>&1
rc=0
for _ in 1 2; do win history import native.zev --archive w-hist.sqlite --device "Stacja 1" >/dev/null 2>&1 || rc=$?; done
check "history import (twice) exits 0" test "$rc" = 0
win history list --tsv --archive w-hist.sqlite >w-hist-list.tsv 2>/dev/null || true
check "history import: the same file twice is one download" \
  test "$(tr -d '\r' <w-hist-list.tsv | awk -F'\t' 'NR == 2 { print $5 }')" = 1
for lang in pl en; do
  "$native" history show "Stacja 1" --tsv --lang "$lang" --archive n-hist.sqlite >"n-hist-$lang.tsv" 2>/dev/null
  win history show "Stacja 1" --tsv --lang "$lang" --archive w-hist.sqlite >"w-hist-$lang.tsv" 2>/dev/null || true
  check "history show --tsv --lang $lang: records shown" test "$(wc -l <"n-hist-$lang.tsv")" -gt 1
  check "history show --tsv --lang $lang: same bytes" cmp -s "n-hist-$lang.tsv" "w-hist-$lang.tsv"
done
win history get 1 -o w-hist-get.zev --archive w-hist.sqlite >/dev/null 2>&1 || true
check "history get: the kept download byte for byte" cmp -s native.zev w-hist-get.zev
rc=0; win history check --archive w-hist.sqlite >/dev/null 2>&1 || rc=$?
check "history check exits 0" test "$rc" = 0

# Windows paths, drive letter and backslashes, for the file reader and the atomic save.
mkdir -p "sub dir"
win export "$(timeout 60 winepath -w native.zev)" -o "$(timeout 60 winepath -w "sub dir")\\by-path.csv" --lang pl
check "export through Windows paths: same bytes" cmp -s n-pl.csv "sub dir/by-path.csv"
check "export through Windows paths: no temporary left" test "$(ls "sub dir")" = by-path.csv

# Saves: a device name or a read-only file is refused and left alone, an existing file
# is replaced without a temporary left over, and names beyond MAX_PATH work.
for name in COM5.csv com5.CSV NUL aux.csv; do
  rc=0; win export native.zev -o "$name" --lang en 2>device.err || rc=$?
  check "export -o $name is refused with exit 2" test "$rc" = 2
  check "export -o $name names the device" grep -q "stands for a device" device.err
done
check "no file was made for a device name" test -z "$(ls | grep -i -e '^com5' -e '^nul' -e '^aux')"
mkdir -p ro over
cp n-pl.csv ro/out.csv
chmod 444 ro/out.csv  # Wine shows a file without write permission as read-only
rc=0; win export native.zev -o ro/out.csv --lang en 2>ro.err || rc=$?
check "export over a read-only file is refused with exit 2" test "$rc" = 2
check "export over a read-only file says so" grep -q "read-only" ro.err
check "export over a read-only file leaves it as it was" cmp -s n-pl.csv ro/out.csv
check "export over a read-only file leaves no temporary" test "$(ls -A ro)" = out.csv
cp n-pl.csv over/out.csv
rc=0; win export native.zev -o over/out.csv --lang en || rc=$?
check "export over an existing file exits 0" test "$rc" = 0
check "export over an existing file replaces it" cmp -s n-en.csv over/out.csv
check "export over an existing file leaves no temporary" test "$(ls -A over)" = out.csv
deep=$(printf 'a-rather-long-folder-name-%02d/' $(seq 1 12))
mkdir -p "$deep"
long="Z:${PWD//\//\\}\\${deep//\//\\}out.csv"  # winepath cuts names at MAX_PATH
for lang in pl en; do  # the second export replaces the first
  rc=0; win export native.zev -o "$long" --lang "$lang" || rc=$?
  check "export --lang $lang to a ${#PWD}+${#deep}-character path exits 0" test "$rc" = 0
  check "export --lang $lang to a long path: same bytes" cmp -s "n-$lang.csv" "${deep}out.csv"
done
check "export to a long path leaves no temporary" test "$(ls -A "$deep")" = out.csv

head -c 100 native.zev >short.zev
rc=0; win show short.zev >/dev/null 2>&1 || rc=$?
check "a short file is refused with exit 2" test "$rc" = 2

# zevlog ports lists the COM ports of the registry's serial-communication map (Wine
# enters the serial devices it maps there).
timeout 120 wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' 2>/dev/null | tr -d '\r' |
  awk '$2 == "REG_SZ" { print $3 }' | sort >registry-ports.txt || true
win ports --tsv | cut -f1 | sort >listed-ports.txt || true
echo "      the registry maps $(wc -l <registry-ports.txt) COM port(s)"
check "ports lists the registry's COM ports" cmp -s registry-ports.txt listed-ports.txt

# The Windows test program: COM3 has a simulator behind it, COM4 a line whose far end
# takes nothing (a stopped simulator, its buffer filled so that the first write
# stalls), COM5 a plain file.
echo "=== win32_tests under Wine"
start_sim --records 90 --newest 40
ln -sfn "$pty" "$WINEPREFIX/dosdevices/com3"
"$native" simulate --records 1 >stalled.out 2>stalled.err &
stalled_pid=$!
for _ in $(seq 50); do [ -s stalled.out ] && break; sleep 0.1; done
stalled_pty=$(head -n1 stalled.out)
[ -e "$stalled_pty" ] || { echo "second simulator did not start"; cat stalled.err; exit 1; }
kill -STOP "$stalled_pid"
timeout 2 cat /dev/zero >"$stalled_pty" 2>/dev/null || true
ln -sfn "$stalled_pty" "$WINEPREFIX/dosdevices/com4"
printf 'not a port\n' >plain.txt
ln -sfn "$work/plain.txt" "$WINEPREFIX/dosdevices/com5"
rc=0
ZEV_TEST_PORT=COM3 ZEV_TEST_STALLED_PORT=COM4 ZEV_TEST_FILE_PORT=COM5 \
  timeout 300 wine "$win32_tests" >win32_tests.out 2>&1 || rc=$?
tr -d '\r' <win32_tests.out | grep -E '^\[ *(INFO|SKIPPED|FAILED|PASSED) *\]|^\[=+\] .* ran|Failure' || true
check "win32_tests exits 0 (exit $rc)" test "$rc" = 0
check "win32_tests ran every test (none skipped)" lacks '^\[  SKIPPED \]' win32_tests.out
check "plain file behind COM5 left as it was" test "$(cat plain.txt)" = "not a port"

# The history archive's tests (tests/store) with the SQLite built for Windows: file
# locking, the busy wait, read-only and damaged files as Windows has them. Their scratch
# folders lie in the prefix's temporary folder, never in a user's own archive; the
# default archive's place is checked against a %LOCALAPPDATA% the test sets itself.
echo "=== store_tests under Wine"
rc=0
timeout 300 wine "$store_tests" >store_tests.out 2>&1 || rc=$?
tr -d '\r' <store_tests.out | grep -E '^\[ *(SKIPPED|FAILED) *\]|^\[=+\] .* ran|^\[  PASSED  \]|: Failure$' || true
check "store_tests exits 0 (exit $rc)" test "$rc" = 0
check "store_tests ran every test (none skipped)" lacks '^\[  SKIPPED \]' store_tests.out

# The window program's tests compare with what the native build shows and writes, with
# the Polish decimal comma in both languages (the window's start-up setting there).
echo "=== win32_gui_tests under Wine (Xvfb $DISPLAY, openbox)"
mkdir -p expected
for lang in pl en; do
  LC_ALL=pl_PL.UTF-8 "$native" show native.zev --tsv --lang "$lang" >"expected/show-$lang.tsv"
  LC_ALL=pl_PL.UTF-8 "$native" export native.zev -o "expected/export-$lang.csv" --lang "$lang"
done
LC_ALL=pl_PL.UTF-8 "$native" show native.zev --tsv --lang pl --only 1,65,68 >expected/show-pl-only.tsv
LC_ALL=pl_PL.UTF-8 "$native" export native.zev -o expected/export-pl-only.csv --lang pl --only 1,65,68
# COM3's simulator (90 records) as the window will download it, by the native program.
LC_ALL=pl_PL.UTF-8 "$native" download --port "$pty" -o gui-native.zev --log expected/download.log --lang pl \
  >/dev/null 2>&1
LC_ALL=pl_PL.UTF-8 "$native" show gui-native.zev --tsv --lang pl >expected/download-pl.tsv
extra_sim() {  # dosdevices name, simulator arguments...
  local port=$1; shift
  "$native" simulate "$@" >"$port.out" 2>"$port.err" &
  extra_sims+=($!)
  for _ in $(seq 50); do [ -s "$port.out" ] && break; sleep 0.1; done
  [ -e "$(head -n1 "$port.out")" ] || { echo "simulator for $port did not start"; cat "$port.err"; exit 1; }
  ln -sfn "$(head -n1 "$port.out")" "$WINEPREFIX/dosdevices/${port,,}"
}
extra_sim COM6 --records 4000 --pace 9600  # slow enough to be cancelled or closed mid-way
extra_sim COM7 --records 90 --fault noanswer:times=0  # a device that never answers
rc=0
ZEV_TEST_PORT=COM3 ZEV_TEST_PACED_PORT=COM6 ZEV_TEST_SILENT_PORT=COM7 \
  ZEV_TEST_LOG_FILE="$(timeout 60 winepath -w native.zev)" ZEV_TEST_EXPECTED_DIR="$(timeout 60 winepath -w expected)" \
  ZEV_TEST_ZEV2LOG="$(timeout 60 winepath -w "$zev2log")" \
  timeout 900 wine "$win32_gui_tests" >win32_gui_tests.out 2>&1 || rc=$?
tr -d '\r' <win32_gui_tests.out | grep -E '^\[ *(SKIPPED|FAILED) *\]|^\[=+\] .* ran|Failure' || true
gui_passed=$(tr -d '\r' <win32_gui_tests.out | grep -cE '^\[ +OK \] .* \([0-9]+ ms\)$' || true)
gui_failed=$(tr -d '\r' <win32_gui_tests.out | grep -cE '^\[  FAILED  \] .* \([0-9]+ ms\)$' || true)
echo "win32_gui_tests: $gui_passed passed, $gui_failed failed"
check "win32_gui_tests exits 0 (exit $rc)" test "$rc" = 0
check "win32_gui_tests ran every test (none skipped)" lacks '^\[  SKIPPED \]' win32_gui_tests.out
check "win32_gui_tests ran tests" test "$gui_passed" -gt 0

# The installer: built, installed silently, started with a .zev file, uninstalled.
echo "=== installer"
cd "$root"
check "installer builds, installs, opens a .zev file and uninstalls without a trace" \
  ./scripts/windows-package.sh --check
cd "$work"

echo "=== windows-check took $(( $(date +%s) - check_start )) s"
echo "windows-check: $failures failed"
[ "$failures" = 0 ]
