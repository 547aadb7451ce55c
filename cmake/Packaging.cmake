# Installation and the Debian package (cpack -G DEB): the programs, the
# desktop entry and icon of kova, the man pages.
include(GNUInstallDirs)

foreach(program kova kova-cli kova-archive kova-copier)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/doc/man/kova-cli.1 ${PROJECT_SOURCE_DIR}/doc/man/kova-archive.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET kova)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/man/kova.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/kova.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/kova.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
if(TARGET kova-copier)
  install(FILES ${PROJECT_SOURCE_DIR}/apps/kova-copier/kova.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/kova)
endif()

set(CPACK_PACKAGE_NAME kova)
set(CPACK_PACKAGE_VENDOR "KOVA")
set(CPACK_PACKAGE_CONTACT "KOVA team <kova@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "password-protected folder on a USB memory (desktop edition and tools)")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "KOVA keeps a person's private files in a password-protected folder on a USB memory: kova is the "
       "desktop edition (Qt 6), kova-cli the terminal program and kova-archive the archive tool.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The icon is SVG (Qt's SVG icon engine); Japanese texts need a CJK font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6, fonts-noto-cjk")
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
include(CPack)
