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

. scripts/mingw-library.sh
mingw_library_begin mingw-xlsxwriter libxlsxwriter-dev "$@"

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

mingw_library_start libxlsxwriter CMakeLists.txt lib/libxlsxwriter.a include/xlsxwriter.h

say "compiling with $cc"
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
mingw_library_publish
