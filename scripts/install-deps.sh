#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those that are missing,
# so that a second run on a prepared machine costs a second, not an apt round trip.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  libgtest-dev libgmock-dev
  libsqlite3-dev
  postgresql libpq-dev openssl libssl-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  xvfb xauth fonts-dejavu-core fonts-liberation2
  desktop-file-utils appstream shared-mime-info groff-base
  qt6-translations-l10n
)
# The full export: libxlsxwriter for its .xlsx; openpyxl and LibreOffice Calc read the
# exported files back in the tests; tzdata for the local download times they check.
packages+=(libxlsxwriter-dev python3-openpyxl libreoffice-calc-nogui tzdata)
# The report's tests read its PDF back as text (pdftotext), docs/report.png is its first
# page (pdftoppm).
packages+=(poppler-utils)
# scripts/look.sh drives the program under a window manager and takes screenshots.
packages+=(openbox xdotool x11-apps imagemagick)
# Extra groups on request: "fuzz" (clang's libFuzzer), "windows" (MinGW-w64, Wine, the
# GoogleTest sources that tests/win32 builds with MinGW, an X server and window manager
# for the window tests, the icon's converters and NSIS for the installer, and tclsh and
# dpkg-source for scripts/build-mingw-sqlite.sh, zlib for MinGW-w64 for
# scripts/build-mingw-xlsxwriter.sh), "package" (building and checking the Debian
# package).
for group in "$@"; do
  case "$group" in
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    windows) packages+=(g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 wine googletest
                        xvfb xauth openbox x11-apps xdotool imagemagick librsvg2-bin icoutils nsis
                        tcl dpkg-dev libz-mingw-w64-dev) ;;
    package) packages+=(dpkg-dev file xdotool qt6-translations-l10n) ;;
    *) echo "install-deps: unknown group '$group'" >&2; exit 1 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
