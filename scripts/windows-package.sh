#!/usr/bin/env bash
# Builds the 64-bit Windows installer with NSIS: build/package/zev2log-VERSION-setup-x64.exe
# holding zev2log.exe, zevlog.exe and the README (Start-menu entry, uninstaller, the .zev
# file type opening in zev2log.exe) and the licence notices of the libraries linked into
# them (libxlsxwriter with what it bundles, zlib). No licence has been chosen for the
# project yet: none of its own is shipped.
#
# With --check it also proves the installer under Wine: a silent install (/S), the
# files, the Start-menu entry and the file type's keys in place, the installed
# zev2log.exe started through the file type with a .zev file and its window found with
# the file's records in its table, then a silent uninstall that leaves none of them.
# Uses $WINEPREFIX (default build/wine-prefix) and $DISPLAY when set (else its own Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
check=0
[ "${1:-}" = --check ] && check=1
./scripts/install-deps.sh windows
# SQLite for the cross build, from Debian's sqlite3 source package, cached outside the
# clone (built once per version; afterwards this finds it in a second).
sqlite_dir=$(./scripts/build-mingw-sqlite.sh | tail -n1)
export ZEV_MINGW_SQLITE_DIR=$sqlite_dir
xlsxwriter_dir=$(./scripts/build-mingw-xlsxwriter.sh | tail -n1)
export ZEV_MINGW_XLSXWRITER_DIR=$xlsxwriter_dir

cmake --preset mingw >/dev/null
targets=(zev2log zevlog)
[ "$check" = 1 ] && targets+=(zev2log_probe)
cmake --build --preset mingw -j 2 --target "${targets[@]}"
version=$(sed -n 's/^project(zev2log VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p build/package
installer=$root/build/package/zev2log-$version-setup-x64.exe
bin=$(mktemp -d)
cp build/mingw/win32/zev2log.exe build/mingw/cli/zevlog.exe "$bin/"
mkdir "$bin/notices"
cp "$xlsxwriter_dir/share/copyright" "$bin/notices/libxlsxwriter.txt"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$bin/notices/zlib.txt"
makensis -V2 -DVERSION="$version" -DBIN_DIR="$bin" -DREADME="$root/README.md" -DNOTICES="$bin/notices" \
  -DICON="$root/build/mingw/win32/zev2log.ico" -DOUTFILE="$installer" packaging/windows/zev2log.nsi
rm -rf "$bin"
echo "installer: $installer ($(stat -c %s "$installer") bytes)"
[ "$check" = 1 ] || exit 0

echo "=== installer check under Wine"
cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target zevlog
native=$root/build/release/cli/zevlog
export WINEPREFIX=${WINEPREFIX:-$root/build/wine-prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
sim_pid=""
source "$root/scripts/wine-desktop.sh"
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  wine_desktop_stop
  rm -rf "$work"
}
trap cleanup EXIT
wine_desktop_start  # the caller's display where there is one (windows-check's)

failures=0
check() {  # name, command...
  local name=$1; shift
  if "$@"; then echo "ok    $name"; else echo "FAIL  $name"; failures=$((failures + 1)); fi
}
reg_has() { timeout 60 wine reg query "$1" >/dev/null 2>&1; }
reg_lacks() { ! reg_has "$1"; }
drive_c=$WINEPREFIX/drive_c
app_dir="$drive_c/Program Files/ZEV2 LOG"
menu_dir="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ZEV2 LOG"
keys=('HKLM\Software\Classes\.zev' 'HKLM\Software\Classes\ZEV2LOG.Log\shell\open\command'
      'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZEV2LOG')

# A log to open: a simulator's, downloaded by the native program.
cd "$work"
"$native" simulate --records 300 --newest 120 >sim.out 2>/dev/null &
sim_pid=$!
for _ in $(seq 50); do [ -s sim.out ] && break; sleep 0.1; done
"$native" download --port "$(head -n1 sim.out)" -o "installed check.zev" --lang pl >/dev/null 2>&1
rows=$(( $("$native" show "installed check.zev" --tsv --lang pl | wc -l) - 1 ))

# As an update over a version that linked OpenSSL's libcrypto would find it: with that
# library's notice, which the programs no longer hold and the uninstall must not leave.
mkdir -p "$app_dir/notices"
echo "an earlier version's notice" >"$app_dir/notices/openssl.txt"
rc=0; timeout 300 wine "$installer" /S || rc=$?
timeout 120 wineserver -w || true
check "silent install exits 0 (exit $rc)" test "$rc" = 0
check "an earlier version's openssl.txt notice is taken away" test ! -e "$app_dir/notices/openssl.txt"
for f in zev2log.exe zevlog.exe README.md uninstall.exe notices/libxlsxwriter.txt notices/zlib.txt; do
  check "installed: $f" test -f "$app_dir/$f"
done
check "Start-menu entry" test -f "$menu_dir/ZEV2 LOG.lnk"
for key in "${keys[@]}"; do check "registry: $key" reg_has "$key"; done
# The command's text decides, not the pipeline's status: under pipefail a wine that exits
# non-zero after printing the key (or a reader that stops early) failed this check now and then.
open_command=$(timeout 60 wine reg query 'HKLM\Software\Classes\ZEV2LOG.Log\shell\open\command' 2>/dev/null |
  tr -d '\r' || true)
case $open_command in *'zev2log.exe" "%1"'*) opens=1 ;; *) opens=0; printf '%s\n' "$open_command" ;; esac
check ".zev opens in the installed zev2log.exe" test "$opens" = 1

# Started the way a double click starts it: through the file type.
timeout 120 wine start /unix "$work/installed check.zev" >/dev/null 2>&1 &
rc=0
timeout 120 wine "$root/build/mingw/tests/win32/zev2log_probe.exe" 60 >probe.out 2>&1 || rc=$?
tr -d '\r' <probe.out | sed 's/^/      /'
check "the installed zev2log.exe shows the file's $rows rows and closes (exit $rc)" \
  grep -qx "rows $rows" <(tr -d '\r' <probe.out)
timeout 120 wineserver -w || true

rc=0; timeout 300 wine "$app_dir/uninstall.exe" /S || rc=$?
# The uninstaller runs on as a copy of itself in the temporary folder.
timeout 120 wineserver -w || true
check "silent uninstall exits 0 (exit $rc)" test "$rc" = 0
check "nothing left in Program Files" test ! -e "$app_dir"
check "no Start-menu entry left" test ! -e "$menu_dir"
for key in "${keys[@]}"; do check "registry: $key removed" reg_lacks "$key"; done
echo "windows-package: $failures failed"
[ "$failures" = 0 ]
