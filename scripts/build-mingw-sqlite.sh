#!/usr/bin/env bash
# SQLite for the Windows cross build. Debian ships no SQLite for MinGW-w64, so this
# builds one from Debian's own source package of sqlite3, the very version of the
# installed libsqlite3-dev: the Linux and the Windows programs then run the same SQLite
# with Debian's patches. The source comes through apt, whose signed indexes vouch for
# every file, from a private deb-src list for the archive and suites the system uses;
# the system's own sources, lists and caches are left alone.
#
# The result (include/sqlite3.h, lib/libsqlite3.a, static) is cached outside the clone,
# one folder per version: /var/cache/zev2log/mingw-sqlite-VERSION when run as root,
# else $XDG_CACHE_HOME/zev2log/mingw-sqlite-VERSION (default ~/.cache); ZEV_CACHE_DIR
# chooses another base. A second run finds it and costs a second, so CI does not
# rebuild it every run. Prints the folder on its last line (ZEV_MINGW_SQLITE_DIR).
#
# Usage: scripts/build-mingw-sqlite.sh [--print-dir]
#   --print-dir  only print the folder the installed version belongs in; build nothing
set -euo pipefail
cd "$(dirname "$0")/.."

print_only=0
case "${1:-}" in
  "") ;;
  --print-dir) print_only=1 ;;
  *) echo "build-mingw-sqlite: unknown argument '$1'" >&2; exit 2 ;;
esac

say() { echo "build-mingw-sqlite: $*" >&2; }

# The source package and version behind the installed libsqlite3-dev (a binNMU gives
# the binary another version than its source, hence source:Version).
read -r src_package src_version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' libsqlite3-dev 2>/dev/null) ||
  { say "libsqlite3-dev is not installed (scripts/install-deps.sh)"; exit 1; }
[ -n "$src_package" ] && [ -n "$src_version" ] || { say "cannot read libsqlite3-dev's source version"; exit 1; }

if [ -n "${ZEV_CACHE_DIR:-}" ]; then
  cache_base=$ZEV_CACHE_DIR
elif [ "$(id -u)" = 0 ]; then
  cache_base=/var/cache/zev2log
else
  cache_base=${XDG_CACHE_HOME:-$HOME/.cache}/zev2log
fi
# An epoch's colon has no place in a folder name that ends up in compiler flags.
out=$cache_base/mingw-sqlite-${src_version//:/_}

if [ "$print_only" = 1 ]; then
  echo "$out"
  exit 0
fi

cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar
for tool in "$cc" "$ar" tclsh gcc make dpkg-source apt-get flock; do
  command -v "$tool" >/dev/null || { say "$tool is missing (scripts/install-deps.sh windows)"; exit 1; }
done

# The same compile-time options as Debian's own library where they change what SQL
# does (secure delete, LIKE on blobs, URI file names, the variable limit, rowid in
# views, schema retries), so that the archive behaves alike on both systems. Left out:
# loadable extensions and the FTS3 tokenizer hook, which a program with its one
# built-in schema never needs and which would only widen what a crafted database could
# reach.
defines=(
  -DSQLITE_THREADSAFE=1
  -DSQLITE_SECURE_DELETE
  -DSQLITE_ENABLE_COLUMN_METADATA
  -DSQLITE_ENABLE_FTS3 -DSQLITE_ENABLE_FTS3_PARENTHESIS
  -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
  -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
  -DSQLITE_ALLOW_ROWID_IN_VIEW
  -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1
  -DSQLITE_ENABLE_JSON1
  -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
  -DSQLITE_USE_URI=1
  -DSQLITE_MAX_SCHEMA_RETRY=25
  -DSQLITE_MAX_VARIABLE_NUMBER=250000
  -DSQLITE_OMIT_LOAD_EXTENSION
)
cflags=(-O2 -fno-strict-aliasing)

# What the cached build was made from: a different compiler or other options make it
# stale even for the same version.
build_info() {
  echo "source: $src_package $src_version (Debian source package, through apt)"
  echo "compiler: $("$cc" --version | head -n1)"
  echo "flags: ${cflags[*]} ${defines[*]}"
}

mkdir -p "$cache_base"
# One build at a time: two checks started together wait for each other's result.
exec 9>"$cache_base/.mingw-sqlite.lock"
flock 9

if [ -f "$out/BUILD-INFO" ] && [ "$(cat "$out/BUILD-INFO")" = "$(build_info)" ] &&
   [ -f "$out/lib/libsqlite3.a" ] && [ -f "$out/include/sqlite3.h" ]; then
  echo "$out"
  exit 0
fi

say "building SQLite $src_version for MinGW-w64 into $out"
work=$(mktemp -d "$cache_base/.build-XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

# A private deb-src list: every Debian archive and suite the system installs from
# (one-line sources.list entries and deb822 .sources files), nothing else.
system_sources() {
  local f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    # deb [options] URI SUITE COMPONENT...
    sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush(   t, u, s, nu, ns, us, ss, i, j, opts) {
        if (types ~ /(^|[[:space:]])deb([[:space:]]|$)/ && enabled != "no" && uris != "" && suites != "") {
          opts = (signed != "" && signed !~ /-----BEGIN/) ? "[signed-by=" signed "] " : ""
          nu = split(uris, us, /[[:space:]]+/); ns = split(suites, ss, /[[:space:]]+/)
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
            if (us[i] != "" && ss[j] != "") print "deb-src " opts us[i] " " ss[j] " " comps
        }
        types = uris = suites = comps = signed = enabled = ""
      }
      /^[[:space:]]*#/ { next }
      /^[[:space:]]*$/ { flush(); next }
      {
        field = tolower($1); sub(/:$/, "", field); value = $0; sub(/^[^:]*:[[:space:]]*/, "", value)
        if (field == "types") types = value
        else if (field == "uris") uris = value
        else if (field == "suites") suites = value
        else if (field == "components") comps = value
        else if (field == "signed-by") signed = value
        else if (field == "enabled") enabled = tolower(value)
      }
      END { flush() }
    ' "$f"
  done
}
system_sources | sort -u >"$work/sources.list"
[ -s "$work/sources.list" ] || { say "found no Debian archive in the system's apt sources"; exit 1; }
say "private source list:"
sed 's/^/  /' "$work/sources.list" >&2

mkdir -p "$work/lists/partial" "$work/apt-cache/archives/partial" "$work/source"
apt_private=(
  -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=-"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::Cache=$work/apt-cache"
)
# apt downloads as its unprivileged user when it can reach the folders.
if [ "$(id -u)" = 0 ] && id _apt >/dev/null 2>&1; then
  chown -R _apt "$work/lists" "$work/apt-cache" "$work/source"
fi
apt-get -qq "${apt_private[@]}" update
(cd "$work/source" && apt-get -qq "${apt_private[@]}" source --only-source "$src_package=$src_version" >/dev/null)
tree=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name "$src_package-*" | head -n1)
[ -n "$tree" ] && [ -f "$tree/configure" ] || { say "apt-get source gave no source tree"; exit 1; }

# The amalgamation (one sqlite3.c) is generated by tclsh and small native tools.
say "generating the amalgamation"
mkdir -p "$work/native"
(cd "$work/native" && "$tree/configure" --disable-tcl >configure.log 2>&1 && make -j2 sqlite3.c >make.log 2>&1) ||
  { say "building the amalgamation failed:"; tail -n 30 "$work/native/make.log" "$work/native/configure.log" >&2 || true; exit 1; }

say "compiling sqlite3.c with $cc"
stage=$work/out
mkdir -p "$stage/include" "$stage/lib" "$stage/share"
"$cc" "${cflags[@]}" "${defines[@]}" -c "$work/native/sqlite3.c" -o "$work/sqlite3.o"
"$ar" rcs "$stage/lib/libsqlite3.a" "$work/sqlite3.o"
cp "$work/native/sqlite3.h" "$work/native/sqlite3ext.h" "$stage/include/"
cp "$tree/debian/copyright" "$stage/share/copyright"
build_info >"$stage/BUILD-INFO"

# In place in one rename: an interrupted build never leaves a half folder that a later
# run would take for a finished one.
rm -rf "$out"
mv "$stage" "$out"
say "done"
echo "$out"
