#!/usr/bin/env bash
# libxlsxwriter for the Windows cross build (the full export's .xlsx). Debian ships it
# for Linux only, so this builds it from Debian's own source package of libxlsxwriter,
# the very version of the installed libxlsxwriter-dev, fetched by apt as
# build-mingw-sqlite.sh fetches SQLite's (scripts/debian-source.sh). Its bundled minizip
# does the zip; zlib is Debian's libz-mingw-w64-dev. Numbers go through the bundled
# locale-independent dtoa, so a spreadsheet's numbers never take a locale's comma.
#
# The result (include/, lib/libxlsxwriter.a, static; share/copyright, the licence
# notice the installer ships) is cached outside the clone, one folder per version:
# /var/cache/zev2log/mingw-xlsxwriter-VERSION when run as root, else
# $XDG_CACHE_HOME/zev2log/mingw-xlsxwriter-VERSION (default ~/.cache); ZEV_CACHE_DIR
# chooses another base. Prints the folder on its last line (ZEV_MINGW_XLSXWRITER_DIR).
#
# Usage: scripts/build-mingw-xlsxwriter.sh [--print-dir]
#   --print-dir  only print the folder the installed version belongs in; build nothing
set -euo pipefail
cd "$(dirname "$0")/.."

print_only=0
case "${1:-}" in
  "") ;;
  --print-dir) print_only=1 ;;
  *) echo "build-mingw-xlsxwriter: unknown argument '$1'" >&2; exit 2 ;;
esac

say() { echo "build-mingw-xlsxwriter: $*" >&2; }
. scripts/debian-source.sh

read -r src_package src_version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' libxlsxwriter-dev 2>/dev/null) ||
  { say "libxlsxwriter-dev is not installed (scripts/install-deps.sh)"; exit 1; }
[ -n "$src_package" ] && [ -n "$src_version" ] || { say "cannot read libxlsxwriter-dev's source version"; exit 1; }

if [ -n "${ZEV_CACHE_DIR:-}" ]; then
  cache_base=$ZEV_CACHE_DIR
elif [ "$(id -u)" = 0 ]; then
  cache_base=/var/cache/zev2log
else
  cache_base=${XDG_CACHE_HOME:-$HOME/.cache}/zev2log
fi
out=$cache_base/mingw-xlsxwriter-${src_version//:/_}

if [ "$print_only" = 1 ]; then
  echo "$out"
  exit 0
fi

cc=x86_64-w64-mingw32-gcc-posix
mingw_root=/usr/x86_64-w64-mingw32
for tool in "$cc" x86_64-w64-mingw32-ar cmake ninja dpkg-source apt-get flock; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/install-deps.sh windows)"; exit 1; }
done
[ -f "$mingw_root/lib/libz.a" ] && [ -f "$mingw_root/include/zlib.h" ] ||
  { say "zlib for MinGW-w64 is missing (libz-mingw-w64-dev, scripts/install-deps.sh windows)"; exit 1; }

# The library's own options: static, its bundled minizip, tmpfileplus and MD5 (Debian
# links the system's minizip and OpenSSL's MD5, which MinGW does not have), the dtoa.
options=(
  -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
  -DUSE_SYSTEM_MINIZIP=OFF -DUSE_OPENSSL_MD5=OFF -DUSE_DTOA_LIBRARY=ON
  -DCMAKE_BUILD_TYPE=Release
)
build_info() {
  echo "source: $src_package $src_version (Debian source package, through apt)"
  echo "compiler: $("$cc" --version | head -n1)"
  echo "zlib: $(dpkg-query -W -f='${Version}' libz-mingw-w64-dev 2>/dev/null)"
  echo "options: ${options[*]} +iowin32"
}

mkdir -p "$cache_base"
exec 9>"$cache_base/.mingw-xlsxwriter.lock"
flock 9

if [ -f "$out/BUILD-INFO" ] && [ "$(cat "$out/BUILD-INFO")" = "$(build_info)" ] &&
   [ -f "$out/lib/libxlsxwriter.a" ] && [ -f "$out/include/xlsxwriter.h" ]; then
  echo "$out"
  exit 0
fi

say "building libxlsxwriter $src_version for MinGW-w64 into $out"
work=$(mktemp -d "$cache_base/.build-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

fetch_debian_source "$work" "$src_package" "$src_version"
tree=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name "$src_package-*" | head -n1)
[ -n "$tree" ] && [ -f "$tree/CMakeLists.txt" ] || { say "apt-get source gave no source tree"; exit 1; }

say "compiling with $cc"
stage=$work/out
(cmake -S "$tree" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
       -DCMAKE_INSTALL_PREFIX="$stage" -DZLIB_INCLUDE_DIR="$mingw_root/include" \
       -DZLIB_LIBRARY="$mingw_root/lib/libz.a" "${options[@]}" >"$work/configure.log" 2>&1 &&
 cmake --build "$work/build" -j2 >"$work/build.log" 2>&1 &&
 cmake --install "$work/build" >"$work/install.log" 2>&1) ||
  { say "building libxlsxwriter failed:"; tail -n 30 "$work"/*.log >&2 || true; exit 1; }
# The static library and the headers are what the build links; pkg-config files and
# CMake's are for another install.
[ -f "$stage/lib/libxlsxwriter.a" ] || { say "the build gave no lib/libxlsxwriter.a"; exit 1; }
# On Windows the zip is written through minizip's Win32 file functions (wide names, so
# any user's folder works), whose source the library's CMake adds for MSVC only.
"$cc" -O2 -I"$tree/third_party/minizip" -c "$tree/third_party/minizip/iowin32.c" -o "$work/iowin32.o"
x86_64-w64-mingw32-ar rs "$stage/lib/libxlsxwriter.a" "$work/iowin32.o" 2>/dev/null
rm -rf "$stage/lib/pkgconfig" "$stage/lib/cmake"
mkdir -p "$stage/share"
cp "$tree/debian/copyright" "$stage/share/copyright"
build_info >"$stage/BUILD-INFO"

rm -rf "$out"
mv "$stage" "$out"
say "done"
echo "$out"
