# Where the Windows build finds SQLite: Debian ships none for MinGW-w64, so
# scripts/build-mingw-sqlite.sh builds it from Debian's sqlite3 source package into a
# cache outside the clone, one folder per version. ZEV_MINGW_SQLITE_DIR names that
# folder (scripts/windows-check.sh passes it through the mingw preset).
include(${CMAKE_CURRENT_LIST_DIR}/mingw-library.cmake)
zev_mingw_library(ZEV_MINGW_SQLITE_DIR build-mingw-sqlite.sh SQLite libsqlite3.a sqlite3.h)
