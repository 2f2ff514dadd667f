# The installed layout: one self-contained folder, plus a link, a desktop entry and icons.
include(GNUInstallDirs)
set(OMBRIN_APP_DIR ${CMAKE_INSTALL_LIBDIR}/ombrin)
install(TARGETS ombrin RUNTIME DESTINATION ${OMBRIN_APP_DIR})

# <prefix>/bin/ombrin points into the folder, so the folder stays whole and the copy knows its resources.
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK \"../${OMBRIN_APP_DIR}/ombrin\" \"\${bin}/ombrin\" SYMBOLIC)
")

configure_file(${PROJECT_SOURCE_DIR}/cmake/ombrin.desktop.in ${PROJECT_BINARY_DIR}/generated/ombrin.desktop @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/ombrin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
  RENAME dev.quorvane.app.desktop)
install(FILES ${PROJECT_SOURCE_DIR}/icons/32x32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
  RENAME dev.quorvane.app.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
  RENAME dev.quorvane.app.png)
