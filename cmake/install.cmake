# The installed layout: one self-contained folder, plus a link, a desktop entry, icons and AppStream metainfo.
include(GNUInstallDirs)
set(OMBRIN_APP_DIR ${CMAKE_INSTALL_LIBDIR}/ombrin)
# The application identifier (kIdentifier in src/app/config.h): the desktop entry, icons and metainfo are
# named by it.
set(OMBRIN_APP_ID dev.quorvane.app)
# The executable of a plain install; a package puts its own in its place (cmake/package.cmake).
install(TARGETS ombrin RUNTIME DESTINATION ${OMBRIN_APP_DIR} COMPONENT folder)

# <prefix>/bin/ombrin points into the folder, so the folder stays whole and the copy knows its resources.
install(CODE "
  set(bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(MAKE_DIRECTORY \"\${bin}\")
  file(CREATE_LINK \"../${OMBRIN_APP_DIR}/ombrin\" \"\${bin}/ombrin\" SYMBOLIC)
")

# The desktop entry names the executable by the prefix given when installing (`cmake --install --prefix`,
# a package's /usr), which may differ from the one configured.
install(CODE "
  set(OMBRIN_VERSION \"${OMBRIN_VERSION}\")
  set(OMBRIN_APP_ID \"${OMBRIN_APP_ID}\")
  set(OMBRIN_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/ombrin\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${OMBRIN_APP_ID}.desktop\")
  message(STATUS \"Installing: \${entry}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/ombrin.desktop.in\" \"\${entry}\" @ONLY NO_SOURCE_PERMISSIONS)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${entry}\")
")
install(FILES ${PROJECT_SOURCE_DIR}/icons/32x32.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
  RENAME ${OMBRIN_APP_ID}.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
  RENAME ${OMBRIN_APP_ID}.png)

# AppStream metainfo, for software centres: the release is this build's version, dated by SOURCE_DATE_EPOCH
# when set (reproducible builds), else by the day of configuring.
set(OMBRIN_HOMEPAGE "https://quorvane.dev/ombrin")
string(TIMESTAMP OMBRIN_RELEASE_DATE "%Y-%m-%d" UTC)
if(OMBRIN_VERSION_STABLE)
  set(OMBRIN_RELEASE_TYPE stable)
else()
  set(OMBRIN_RELEASE_TYPE development)
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/metainfo.xml.in
  ${PROJECT_BINARY_DIR}/generated/${OMBRIN_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/generated/${OMBRIN_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
