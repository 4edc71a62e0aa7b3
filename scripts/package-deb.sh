#!/usr/bin/env bash
# Builds the Debian package with CPack and checks it on this machine: installs it,
# opens a .zev file with the installed zev2log under Xvfb and finds its window, runs
# the installed `zevlog demo`, proves the Depends line against the libraries the
# installed programs load, and purges the package again, also when a step fails,
# leaving nothing behind. Needs root or sudo (apt-get).
#
#   scripts/package-deb.sh                 the window program too, where Qt 6 is found and
#                                          it builds; otherwise without it, said loudly
#   scripts/package-deb.sh --require-gui   fail instead of packaging without the window program
#   scripts/package-deb.sh --no-gui        the command line only
#   scripts/package-deb.sh --deb FILE      check a package built before (or elsewhere)
#
# The package is left in build/package/ (zev2log_VERSION_ARCH.deb).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

gui=auto
deb=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-gui) gui=off ;;
    --require-gui) gui=required ;;
    --deb) [ $# -ge 2 ] || { echo "package-deb: --deb needs a file" >&2; exit 1; }
           deb=$(readlink -f "$2"); shift ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package-deb: unknown option '$1'" >&2; exit 1 ;;
  esac
  shift
done

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
./scripts/install-deps.sh package

if dpkg-query -W -f='${Status}' zev2log 2>/dev/null | grep -q "installed"; then
  echo "package-deb: zev2log is installed on this machine already; the check would remove it. Remove it first." >&2
  exit 1
fi

build=$root/build/package
jobs=$(( $(nproc) < 2 ? $(nproc) : 2 ))
configure() {  # ZEV_BUILD_GUI value
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DZEV_BUILD_TESTS=OFF -DZEV_BUILD_BENCH=OFF -DZEV_WARNINGS_AS_ERRORS=ON -DZEV_BUILD_GUI="$1" >/dev/null
}
gui_note=""
if [ -n "$deb" ]; then
  [ -f "$deb" ] || { echo "package-deb: no file $deb" >&2; exit 1; }
  echo "=== checking $deb"
elif [ "$gui" = off ]; then
  configure OFF
else
  configure ON
  # Without Qt 6 the build has no target zev2log, and building it fails like a build error.
  if ! cmake --build "$build" -j "$jobs" --target zev2log; then
    if [ "$gui" = required ]; then
      echo "package-deb: the window program zev2log cannot be built here (Qt 6 missing or a build error)" >&2
      exit 1
    fi
    gui_note="zev2log (the window program) could not be built here: the package holds the command line only"
    echo "!!! $gui_note"
    configure OFF
  fi
fi
if [ -z "$deb" ]; then
  echo "=== build"
  cmake --build "$build" -j "$jobs"
  rm -f "$build"/zev2log_*.deb
  (cd "$build" && cpack -G DEB >/dev/null)
  deb=$(ls "$build"/zev2log_*.deb)
  echo "=== built $deb"
fi
dpkg-deb -f "$deb" Package Version Architecture Depends

work=$(mktemp -d)
chmod 755 "$work"
failures=0
check() {  # name, command...
  local name=$1; shift
  if "$@"; then echo "ok    $name"; else echo "FAIL  $name"; failures=$((failures + 1)); fi
}
purge() {
  if dpkg-query -W -f='${Status}' zev2log 2>/dev/null | grep -q -e installed -e config-files; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq zev2log >/dev/null 2>&1
  fi
}
# Whatever happens after this line, the package does not stay on the machine.
cleanup() {
  purge || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP  # a signal ends the script through the EXIT trap too
# The programs run here keep their history in the scratch folder, never in the user's.
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config"

# The package's own files (not the folders it shares with others).
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }' >"$work/files"
has_gui=false
grep -qx /usr/bin/zev2log "$work/files" && has_gui=true

echo "=== install"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; exit 1; }
check "the package is installed" bash -c "dpkg-query -W -f='\${Status}' zev2log | grep -q 'ok installed'"
check "zevlog is on the PATH" test "$(command -v zevlog)" = /usr/bin/zevlog
check "man finds zevlog(1)" test "$(man -w zevlog 2>/dev/null)" = /usr/share/man/man1/zevlog.1
check "the MIME database knows *.zev" grep -q ':application/x-zev-log:\*\.zev$' /usr/share/mime/globs2
check "libxlsxwriter's licence notice is shipped" grep -q 'Upstream-Name: libxlsxwriter' \
  /usr/share/doc/zev2log/notices/libxlsxwriter.txt

echo "=== zevlog demo"
mkdir "$work/demo"
rc=0
(cd "$work/demo" && /usr/bin/zevlog demo >demo.out 2>demo.err) || rc=$?
check "the installed zevlog demo exits 0" test "$rc" = 0
check "it saved a whole log (160296 bytes)" test "$(stat -c %s "$work/demo/demo.zev" 2>/dev/null)" = 160296
check "it exported the CSV" test -s "$work/demo/demo.csv"
check "the installed zevlog reads it back: a header and 5000 rows" \
  test "$(/usr/bin/zevlog show "$work/demo/demo.zev" --tsv 2>/dev/null | wc -l)" = 5001
check "zevlog ports runs" bash -c "/usr/bin/zevlog ports --tsv >/dev/null"

echo "=== zev2log"
if $has_gui; then
  check "a double click on a .zev file offers zev2log" \
    grep -q '^application/x-zev-log=.*org\.zev2log\.zev2log\.desktop' /usr/share/applications/mimeinfo.cache
  window_check() {
    xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
      /usr/bin/zev2log "$1" >"$2/zev2log.log" 2>&1 &
      pid=$!
      window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pid" | head -n1) || true
      if [ -n "$window" ]; then echo "      window: $(xdotool getwindowname "$window")"; fi
      kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
      [ -n "$window" ]' _ "$work/demo/demo.zev" "$work"
  }
  check "the installed zev2log opens a .zev file in a window" window_check
else
  echo "SKIP  the window check: ${gui_note:-this package holds no window program}"
fi

echo "=== Depends"
# Every library the installed programs load must come from a package the Depends
# line names, or from one that those depend on, directly or further down.
depends=$(dpkg-deb -f "$deb" Depends)
names() {  # Depends syntax -> one package name a line, every alternative
  tr ',|' '\n\n' | sed -e 's/([^)]*)//g' -e 's/:[a-z0-9]*//' -e 's/^ *//' -e 's/ *$//' | grep -v '^$' || true
}
# Virtual packages stand for whatever provides them.
dpkg-query -W -f='${Package}\t${Provides}\n' | while IFS=$'\t' read -r pkg provides; do
  printf '%s\n' "$provides" | names | sed "s/\$/\t$pkg/"
done >"$work/provides"
printf '%s\n' "$depends" | names | sort -u >"$work/closure"
cp "$work/closure" "$work/todo"
while [ -s "$work/todo" ]; do
  : >"$work/next"
  while read -r pkg; do
    awk -F'\t' -v p="$pkg" '$1 == p { print $2 }' "$work/provides" >>"$work/next"
    dpkg-query -W -f='${Depends}, ${Pre-Depends}\n' "$pkg" 2>/dev/null | names >>"$work/next" || true
  done <"$work/todo"
  sort -u "$work/next" | comm -23 - "$work/closure" >"$work/todo"
  sort -u "$work/closure" "$work/todo" -o "$work/closure"
done
owner() {  # library path -> owning package, trying the path as the merged /usr shows it too
  local path=$1 candidate
  for candidate in "$path" "$(readlink -f "$path")" "/usr$path" "${path#/usr}"; do
    dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1 && return 0
  done
  return 1
}
unowned=0
outside=0
checked=0
for program in $(grep -x '/usr/bin/[^/]*' "$work/files"); do
  for lib in $(ldd "$program" | awk '/=>/ { print $3 } !/=>/ && $1 ~ /^\// { print $1 }' | sort -u); do
    checked=$((checked + 1))
    if ! pkg=$(owner "$lib"); then
      echo "      $program loads $lib, which no package owns"
      unowned=$((unowned + 1))
    elif ! grep -qx "$pkg" "$work/closure"; then
      echo "      $program loads $lib from $pkg, which the Depends line does not bring"
      outside=$((outside + 1))
    fi
  done
done
echo "      $checked libraries checked against $(wc -l <"$work/closure") packages the Depends line brings"
check "every loaded library belongs to a package" test "$unowned" = 0
check "every loaded library's package comes with the Depends line" test "$outside" = 0
if $has_gui; then
  check "the Depends line names Qt's translations" bash -c "grep -q qt6-translations-l10n <<<'$depends'"
fi

echo "=== purge"
purge
check "the package is gone" bash -c "! dpkg-query -W -f='\${Status}' zev2log 2>/dev/null | grep -q -e installed -e config-files"
left=$(while read -r f; do [ -e "$f" ] || [ -L "$f" ] && echo "$f"; done <"$work/files" || true)
check "none of its files is left" test -z "$left"
[ -n "$left" ] && printf '      left: %s\n' $left
check "the MIME database forgot *.zev" bash -c "! grep -q application/x-zev-log /usr/share/mime/globs2"

echo "package-deb: $failures failed${gui_note:+ (window check skipped)}"
[ "$failures" = 0 ]
