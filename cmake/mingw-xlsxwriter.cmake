# Where the Windows build finds libxlsxwriter (the full export's .xlsx): Debian ships
# none for MinGW-w64, so scripts/build-mingw-xlsxwriter.sh builds it from Debian's
# libxlsxwriter source package into a cache outside the clone, one folder per version.
# ZEV_MINGW_XLSXWRITER_DIR names that folder (scripts/windows-check.sh passes it through
# the mingw preset). zlib is Debian's libz-mingw-w64-dev, linked statically.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-library.cmake)
zev_mingw_library(ZEV_MINGW_XLSXWRITER_DIR build-mingw-xlsxwriter.sh libxlsxwriter libxlsxwriter.a xlsxwriter.h)
find_library(ZEV_MINGW_ZLIB NAMES libz.a REQUIRED)
