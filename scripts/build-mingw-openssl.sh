#!/usr/bin/env bash
# libcrypto (the archive's SHA-256) for the Windows cross build. Debian ships no OpenSSL
# for MinGW-w64, so this builds its libcrypto from Debian's own source package of
# openssl, the very version of the installed libssl-dev, fetched by apt as
# build-mingw-sqlite.sh fetches SQLite's (scripts/debian-source.sh): the Linux and the
# Windows programs then hash through the same code with Debian's patches.
#
# Only what the program links is built: the static libcrypto (no libssl, no DLLs, no
# openssl command, no tests, no manuals), its default provider built in, and neither
# engines nor loadable modules nor the legacy provider. Nor does it read an
# openssl.cnf on its own: the program has no configuration of libcrypto, and a file a
# user planted in OpenSSL's default folder on Windows must not be able to load anything.
#
# The result (include/openssl/, lib/libcrypto.a; share/copyright, the licence notice the
# installer ships) is cached outside the clone, one folder per version:
# /var/cache/zev2log/mingw-openssl-VERSION when run as root, else
# $XDG_CACHE_HOME/zev2log/mingw-openssl-VERSION (default ~/.cache); ZEV_CACHE_DIR
# chooses another base. Prints the folder on its last line (ZEV_MINGW_OPENSSL_DIR).
#
# Usage: scripts/build-mingw-openssl.sh [--print-dir]
#   --print-dir  only print the folder the installed version belongs in; build nothing
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/mingw-library.sh
mingw_library_begin mingw-openssl libssl-dev "$@"

prefix=x86_64-w64-mingw32-
cc=${prefix}gcc-posix
for tool in "$cc" "${prefix}ar" "${prefix}ranlib" perl make dpkg-source apt-get flock; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/install-deps.sh windows)"; exit 1; }
done
# As many compilers as there are cores, at most four: the library is some 1100 files.
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

# OpenSSL's own options. Configure prefixes CC with the cross prefix, so "gcc-posix"
# becomes the POSIX-threads MinGW compiler the rest of the Windows build uses.
options=(
  mingw64 no-shared no-tests no-engine no-module no-legacy no-dso no-autoload-config
  --cross-compile-prefix=$prefix
)
build_info() {
  echo "source: $src_package $src_version (Debian source package, through apt)"
  echo "compiler: $("$cc" --version | head -n1)"
  echo "options: CC=gcc-posix ${options[*]}"
}

mingw_library_start libcrypto Configure lib/libcrypto.a include/openssl/evp.h

say "configuring and compiling with $cc ($jobs jobs)"
started=$SECONDS
# Debian's patches are applied to the tree (dpkg-source), its packaging's own targets
# among them; the build here is OpenSSL's plain mingw64 one.
(cd "$tree" &&
 CC=gcc-posix ./Configure "${options[@]}" >"$work/configure.log" 2>&1 &&
 make -j"$jobs" build_generated >"$work/generate.log" 2>&1 &&
 make -j"$jobs" libcrypto.a >"$work/build.log" 2>&1) ||
  { say "building libcrypto failed:"; tail -n 30 "$work"/*.log >&2 || true; exit 1; }
say "libcrypto built in $((SECONDS - started)) s"

mkdir -p "$stage/include/openssl" "$stage/lib"
cp "$tree/libcrypto.a" "$stage/lib/"
# The public headers: those of the source tree and those Configure generated (.h from
# .h.in, configuration.h with the options above).
cp "$tree"/include/openssl/*.h "$stage/include/openssl/"
mingw_library_publish
