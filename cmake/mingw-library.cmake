# The folder of a library that a scripts/build-mingw-*.sh builds for MinGW-w64 from
# Debian's own source package (cached outside the clone, one folder per version).
# VAR names the folder (the mingw preset passes it from the environment); left empty,
# the folder for the installed -dev package is asked from SCRIPT itself, so a plain
# `cmake --preset mingw` finds a cache an earlier run made. The configure stops when
# the folder lacks LIBRARY or HEADER.
#   zev_mingw_library(VAR SCRIPT TITLE LIBRARY HEADER)
function(zev_mingw_library var script title library header)
  set(${var} "${${var}}" CACHE PATH "${title} built for MinGW-w64 (include/, lib/) by scripts/${script}")
  if(NOT ${var})
    execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/${script} --print-dir
                    OUTPUT_VARIABLE dir OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE result)
    if(result EQUAL 0)
      set(${var} "${dir}" CACHE PATH "" FORCE)
    endif()
  endif()
  if(NOT EXISTS "${${var}}/lib/${library}" OR NOT EXISTS "${${var}}/include/${header}")
    message(FATAL_ERROR "No ${title} for MinGW-w64 in '${${var}}': run "
                        "scripts/${script} (it prints the folder) and configure again")
  endif()
endfunction()
