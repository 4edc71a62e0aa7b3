# Where the Windows build finds SQLite: Debian ships none for MinGW-w64, so
# scripts/build-mingw-sqlite.sh builds it from Debian's sqlite3 source package into a
# cache outside the clone, one folder per version. ZEV_MINGW_SQLITE_DIR names that
# folder (scripts/windows-check.sh passes it through the mingw preset); left empty, the
# folder for the installed libsqlite3-dev is asked from the script itself, so a plain
# `cmake --preset mingw` finds a cache an earlier run made.
set(ZEV_MINGW_SQLITE_DIR "${ZEV_MINGW_SQLITE_DIR}" CACHE PATH
    "SQLite built for MinGW-w64 (include/, lib/) by scripts/build-mingw-sqlite.sh")
if(NOT ZEV_MINGW_SQLITE_DIR)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-mingw-sqlite.sh --print-dir
                  OUTPUT_VARIABLE zev_sqlite_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE zev_sqlite_result)
  if(zev_sqlite_result EQUAL 0)
    set(ZEV_MINGW_SQLITE_DIR "${zev_sqlite_dir}" CACHE PATH "" FORCE)
  endif()
endif()
if(NOT EXISTS "${ZEV_MINGW_SQLITE_DIR}/lib/libsqlite3.a" OR NOT EXISTS "${ZEV_MINGW_SQLITE_DIR}/include/sqlite3.h")
  message(FATAL_ERROR "No SQLite for MinGW-w64 in '${ZEV_MINGW_SQLITE_DIR}': run "
                      "scripts/build-mingw-sqlite.sh (it prints the folder) and configure again")
endif()
