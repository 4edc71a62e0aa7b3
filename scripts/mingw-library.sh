# Sourced by the scripts that build a library for the Windows cross build from Debian's
# own source package (build-mingw-sqlite.sh, build-mingw-xlsxwriter.sh): what they
# share around their own compile steps. The arguments, the source version of the
# installed -dev package, the cache folder per version, one build at a time, the reuse
# of a finished build and the move of a new one into place.
#
# A script calls, in order:
#   mingw_library_begin NAME DEV_PACKAGE "$@"   sets say, src_package, src_version,
#                                               cache_base and out; --print-dir ends here
#   (its tool checks, its options and a build_info function describing them)
#   mingw_library_start TITLE TREE_FILE CACHED_FILE...
#                                               ends the script (printing out) when the
#                                               cached build matches build_info; else sets
#                                               work, tree (the unpacked source, holding
#                                               TREE_FILE) and stage (the folder to fill)
#   (its build into $stage)
#   mingw_library_publish

. "$(dirname "${BASH_SOURCE[0]}")/debian-source.sh"

mingw_library_begin() {
  mingw_name=$1
  mingw_dev_package=$2
  shift 2
  print_only=0
  case "${1:-}" in
    "") ;;
    --print-dir) print_only=1 ;;
    *) echo "build-$mingw_name: unknown argument '$1'" >&2; exit 2 ;;
  esac
  say() { echo "build-$mingw_name: $*" >&2; }

  # The source package and version behind the installed -dev package (a binNMU gives
  # the binary another version than its source, hence source:Version).
  read -r src_package src_version < <(dpkg-query -W -f='${source:Package} ${source:Version}\n' "$mingw_dev_package" 2>/dev/null) ||
    { say "$mingw_dev_package is not installed (scripts/install-deps.sh)"; exit 1; }
  [ -n "$src_package" ] && [ -n "$src_version" ] || { say "cannot read $mingw_dev_package's source version"; exit 1; }

  if [ -n "${ZEV_CACHE_DIR:-}" ]; then
    cache_base=$ZEV_CACHE_DIR
  elif [ "$(id -u)" = 0 ]; then
    cache_base=/var/cache/zev2log
  else
    cache_base=${XDG_CACHE_HOME:-$HOME/.cache}/zev2log
  fi
  # An epoch's colon has no place in a folder name that ends up in compiler flags.
  out=$cache_base/$mingw_name-${src_version//:/_}

  if [ "$print_only" = 1 ]; then
    echo "$out"
    exit 0
  fi
}

mingw_library_start() {
  local title=$1 tree_file=$2
  shift 2
  mkdir -p "$cache_base"
  # One build at a time: two checks started together wait for each other's result.
  exec 9>"$cache_base/.$mingw_name.lock"
  flock 9

  # What the cached build was made from (build_info): a different compiler or other
  # options make it stale even for the same version.
  local cached=1 file
  [ -f "$out/BUILD-INFO" ] && [ "$(cat "$out/BUILD-INFO")" = "$(build_info)" ] || cached=0
  for file in "$@"; do [ -f "$out/$file" ] || cached=0; done
  if [ "$cached" = 1 ]; then
    echo "$out"
    exit 0
  fi

  say "building $title $src_version for MinGW-w64 into $out"
  work=$(mktemp -d "$cache_base/.build-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  chmod 755 "$work"

  # The archive keeps a suite's newest version only: once an update (a security fix)
  # replaces it, the installed version's source is gone.
  fetch_debian_source "$work" "$src_package" "$src_version" ||
    { say "cannot fetch the source of $src_package $src_version; where apt finds no such source package," \
          "a newer version has replaced it: upgrade $mingw_dev_package (apt-get install $mingw_dev_package) and run again"
      exit 1; }
  tree=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name "$src_package-*" | head -n1)
  [ -n "$tree" ] && [ -f "$tree/$tree_file" ] || { say "apt-get source gave no source tree"; exit 1; }
  stage=$work/out
}

mingw_library_publish() {
  mkdir -p "$stage/share"
  cp "$tree/debian/copyright" "$stage/share/copyright"
  build_info >"$stage/BUILD-INFO"
  # In place in one rename: an interrupted build never leaves a half folder that a later
  # run would take for a finished one.
  rm -rf "$out"
  mv "$stage" "$out"
  say "done"
  echo "$out"
}
