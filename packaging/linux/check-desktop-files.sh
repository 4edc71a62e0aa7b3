#!/usr/bin/env bash
# Checks the desktop integration with the freedesktop tools, and what `cmake --install`
# lays out from a build: run by CTest (test desktop_files), or by hand as
#   packaging/linux/check-desktop-files.sh BUILD_DIR PROJECT_VERSION
# Exits 77 (CTest's "skipped") when a validator is not installed; scripts/install-deps.sh
# installs them (desktop-file-utils, appstream, shared-mime-info, groff-base).
set -euo pipefail
build=$1
version=$2
here=$(cd "$(dirname "$0")" && pwd)
id=org.zev2log.zev2log

for tool in desktop-file-validate appstreamcli update-mime-database groff; do
  if ! command -v "$tool" >/dev/null; then
    echo "check-desktop-files: $tool is not installed; skipped"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # name, command...
  local name=$1; shift
  if "$@"; then echo "ok    $name"; else echo "FAIL  $name"; failures=$((failures + 1)); fi
}

check "desktop entry passes desktop-file-validate" desktop-file-validate "$here/$id.desktop"
check "metainfo passes appstreamcli validate --strict" \
  appstreamcli validate --no-net --strict --pedantic "$here/$id.metainfo.xml"
newest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$here/$id.metainfo.xml" | head -n1)
check "metainfo's newest release is the project's version ($version)" test "$newest" = "$version"
check "metainfo names no project licence (none chosen yet)" \
  bash -c "! grep -q '<project_license' '$here/$id.metainfo.xml'"

# The file type as the shared MIME database compiles it: *.zev, by name alone.
mkdir -p "$work/mime/packages"
cp "$here/$id.mime.xml" "$work/mime/packages/$id.xml"
check "MIME type compiles" env XDG_DATA_DIRS="$work" update-mime-database "$work/mime"
check "*.zev maps to application/x-zev-log" grep -q ':application/x-zev-log:\*\.zev$' "$work/mime/globs2"

# What an install lays out, under a scratch root as a package build would.
DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
root=$work/root/usr
check "zevlog is installed" test -x "$root/bin/zevlog"
check "the application icon is installed" test -s "$root/share/icons/hicolor/scalable/apps/$id.svg"
check "the file type's icon is installed" \
  test -s "$root/share/icons/hicolor/scalable/mimetypes/application-x-zev-log.svg"
check "the file type is installed" cmp -s "$here/$id.mime.xml" "$root/share/mime/packages/$id.xml"
check "the man page is installed" test -s "$root/share/man/man1/zevlog.1"
check "the man page renders without warnings" \
  bash -c "groff -man -Tutf8 -ww -z '$root/share/man/man1/zevlog.1' 2>&1 | { ! grep -q .; }"

# The man page says what --help says: every line of each help text appears in it (the
# heading "Exit codes:" becomes the section EXIT STATUS).
page=$(MANWIDTH=200 groff -man -Tutf8 -P-cbou -rLL=200n "$root/share/man/man1/zevlog.1" 2>/dev/null)
missing=0
for command in "" show export download ports simulate demo; do
  while IFS= read -r line; do
    line=$(printf '%s' "$line" | sed 's/^ *//; s/ *$//')
    [ -z "$line" ] || [ "$line" = "Exit codes:" ] && continue
    if ! grep -qF -- "$line" <<<"$page"; then
      echo "      not in the man page: $line"
      missing=$((missing + 1))
    fi
  done < <("$root/bin/zevlog" $command --help)
done
check "the man page carries every line of every --help" test "$missing" = 0

if [ -x "$root/bin/zev2log" ]; then
  check "the menu entry is installed" desktop-file-validate "$root/share/applications/$id.desktop"
  check "the installed tree passes appstreamcli validate-tree" appstreamcli validate-tree --no-net "$work/root"
else
  echo "note  zev2log is not in this build: the menu entry and metainfo are not installed, and not checked in place"
  check "no menu entry without the window program" test ! -e "$root/share/applications/$id.desktop"
fi

echo "check-desktop-files: $failures failed"
[ "$failures" = 0 ]
