# The project's layers and what each may use: the one place the allowed include graph
# is written down. A source of folder F may include "G/..." only for G in F itself or in
# ZEV_USES_F. zev_layer() makes each folder's library and checks its includes at build
# time, so a wrong-way include fails the build.
#
#   app (Qt)   win32 (Win32)   cli (zevlog)       sim (simulator)
#        \          |           /                    |
#         +----- session ------+                     |
#                   |                                |
#   store   files     link      log     i18n   <-----+
#
# store/ (the history archive) sits beside the core: it uses files/, log/ and i18n/,
# and only the session and the programs above use it.
set(ZEV_USES_i18n "")
set(ZEV_USES_log i18n)
set(ZEV_USES_files log i18n)
set(ZEV_USES_link log i18n)
set(ZEV_USES_store files log i18n)
set(ZEV_USES_session store files link log i18n)
set(ZEV_USES_sim log i18n)
set(ZEV_USES_cli session store files link log i18n sim)
set(ZEV_USES_app session store files link log i18n)
set(ZEV_USES_win32 session store files link log i18n)

set(ZEV_LAYER_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_layer.cmake)

# zev_check_layer(<target> <folder>): the target's build runs the include check of
# <folder>'s sources first; it reruns whenever one of them changes.
function(zev_check_layer target folder)
  file(GLOB sources CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.h)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layer-checked)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DLAYER=${folder} "-DUSES=${ZEV_USES_${folder}}" -DSTAMP=${stamp}
            "-DSOURCES=${sources}" -P ${ZEV_LAYER_CHECK_SCRIPT}
    DEPENDS ${sources} ${ZEV_LAYER_CHECK_SCRIPT} ${PROJECT_SOURCE_DIR}/cmake/layers.cmake
    COMMENT "Checking the includes of ${folder}/"
    VERBATIM)
  add_custom_target(${target}_layer_check DEPENDS ${stamp})
  add_dependencies(${target} ${target}_layer_check)
endfunction()
