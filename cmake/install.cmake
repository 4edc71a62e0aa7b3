# What `cmake --install` puts where, and the Debian package CPack builds from it.
#
# On Linux the programs come with what a desktop needs to offer them like any other:
# a menu entry, an icon, the .zev file type (so a double click opens the window
# program), AppStream metadata for software centres and a man page for zevlog. They
# all carry the component ID org.zev2log.zev2log, the project's own reverse-DNS name.
include(GNUInstallDirs)

install(TARGETS zevlog RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET zev2log)
  install(TARGETS zev2log RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(UNIX AND NOT APPLE)
  set(ZEV_APP_ID org.zev2log.zev2log)
  set(desktop_dir ${PROJECT_SOURCE_DIR}/packaging/linux)
  set(icon_dir ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable)
  # The file type and its icon help even without the window program: file managers
  # then name .zev files and show them with the project's icon.
  install(FILES ${desktop_dir}/${ZEV_APP_ID}.mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
          RENAME ${ZEV_APP_ID}.xml)
  install(FILES ${desktop_dir}/${ZEV_APP_ID}.svg DESTINATION ${icon_dir}/apps)
  install(FILES ${desktop_dir}/${ZEV_APP_ID}.svg DESTINATION ${icon_dir}/mimetypes
          RENAME application-x-zev-log.svg)
  # A menu entry and a software-centre entry only for a program that is there.
  if(TARGET zev2log)
    install(FILES ${desktop_dir}/${ZEV_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${desktop_dir}/${ZEV_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  endif()

  # zevlog(1) from zevlog's own --help texts; the built program writes them, so a
  # cross build (whose zevlog cannot run here) has no man page.
  if(NOT CMAKE_CROSSCOMPILING)
    set(manpage ${PROJECT_BINARY_DIR}/zevlog.1)
    add_custom_command(
      OUTPUT ${manpage}
      COMMAND sh ${desktop_dir}/make-manpage.sh $<TARGET_FILE:zevlog> ${manpage} ${PROJECT_VERSION}
      DEPENDS zevlog ${desktop_dir}/make-manpage.sh
      COMMENT "Writing the zevlog man page from its --help"
      VERBATIM)
    add_custom_target(zevlog_manpage ALL DEPENDS ${manpage})
    install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

# The licence notices of the libraries the programs carry: the full export's
# libxlsxwriter (with what it bundles). On Linux Debian's own notice, beside the
# programs' documentation; the Windows installer ships the notices of the libraries
# linked into the .exe files itself (scripts/windows-package.sh).
if(UNIX AND NOT APPLE)
  set(ZEV_XLSXWRITER_NOTICE /usr/share/doc/libxlsxwriter-dev/copyright)
  if(EXISTS ${ZEV_XLSXWRITER_NOTICE})
    install(FILES ${ZEV_XLSXWRITER_NOTICE} DESTINATION ${CMAKE_INSTALL_DOCDIR}/notices RENAME libxlsxwriter.txt)
  endif()
endif()

# The Debian package (scripts/package-deb.sh builds and checks it).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zev2log)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZEV2 LOG developers <zev2log@invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "read, view and archive the event log of a ZEV device over RS-232")
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
       "read, view and archive the event log of a ZEV device over RS-232\n"
       "A tool for service technicians: zev2log (window program) and zevlog (command\n"
       "line) read the event log of a ZEV field device over a serial line, show it,\n"
       "filter it by event kind, archive it as a .zev file and export CSV. They list\n"
       "the serial ports the computer has and say what to do when one cannot be opened.")
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries the programs link come from dpkg-shlibdeps; what it cannot see is
# named here: Qt's own translations, which the window program loads at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(TARGET zev2log)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n")
endif()
set(CPACK_STRIP_FILES ON)
include(CPack)
