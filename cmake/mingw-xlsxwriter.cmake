# Where the Windows build finds libxlsxwriter (the full export's .xlsx): Debian ships
# none for MinGW-w64, so scripts/build-mingw-xlsxwriter.sh builds it from Debian's
# libxlsxwriter source package into a cache outside the clone, one folder per version.
# ZEV_MINGW_XLSXWRITER_DIR names that folder (scripts/windows-check.sh passes it through
# the mingw preset); left empty, the folder for the installed libxlsxwriter-dev is asked
# from the script itself, so a plain `cmake --preset mingw` finds a cache an earlier run
# made. zlib is Debian's libz-mingw-w64-dev, linked statically.
set(ZEV_MINGW_XLSXWRITER_DIR "${ZEV_MINGW_XLSXWRITER_DIR}" CACHE PATH
    "libxlsxwriter built for MinGW-w64 (include/, lib/) by scripts/build-mingw-xlsxwriter.sh")
if(NOT ZEV_MINGW_XLSXWRITER_DIR)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/build-mingw-xlsxwriter.sh --print-dir
                  OUTPUT_VARIABLE zev_xlsxwriter_dir OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE zev_xlsxwriter_result)
  if(zev_xlsxwriter_result EQUAL 0)
    set(ZEV_MINGW_XLSXWRITER_DIR "${zev_xlsxwriter_dir}" CACHE PATH "" FORCE)
  endif()
endif()
if(NOT EXISTS "${ZEV_MINGW_XLSXWRITER_DIR}/lib/libxlsxwriter.a" OR
   NOT EXISTS "${ZEV_MINGW_XLSXWRITER_DIR}/include/xlsxwriter.h")
  message(FATAL_ERROR "No libxlsxwriter for MinGW-w64 in '${ZEV_MINGW_XLSXWRITER_DIR}': run "
                      "scripts/build-mingw-xlsxwriter.sh (it prints the folder) and configure again")
endif()
find_library(ZEV_MINGW_ZLIB NAMES libz.a REQUIRED)
