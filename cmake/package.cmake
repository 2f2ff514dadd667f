# The Debian package, built by `cpack` from this tree: the installed layout under /usr, with an executable
# of its own that carries the installer kind "deb", so that it leaves its updates to the package manager.
# The plain install (`cmake --install`) keeps the executable without an installer kind, which updates itself.

ombrin_build_info_source(build_info_deb deb VERSION "${OMBRIN_VERSION}"
  ENDPOINTS ${OMBRIN_UPDATER_ENDPOINTS} PUBKEY "${OMBRIN_UPDATER_PUBKEY}" BUNDLE_TYPE deb)
# Its own definitions of the build values win over the default library's.
add_executable(ombrin_deb ${PROJECT_SOURCE_DIR}/src/main/main.cpp ${build_info_deb})
target_link_libraries(ombrin_deb PRIVATE ombrin_entry)
set_target_properties(ombrin_deb PROPERTIES OUTPUT_NAME ombrin RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/package/deb)
install(TARGETS ombrin_deb RUNTIME DESTINATION ${OMBRIN_APP_DIR} COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ombrin)
set(CPACK_PACKAGE_VENDOR Quorvane)
set(CPACK_PACKAGE_VERSION "${OMBRIN_VERSION}")
set(CPACK_PACKAGE_CONTACT "Quorvane <ombrin@quorvane.dev>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tray app that starts the Quorvane daemon and tells you what needs you")
set(CPACK_PACKAGE_DESCRIPTION
  "Ombrin starts the Quorvane daemon, a local background service that runs Streams of work, or adopts one \
that already runs, and shows its page in a window. It counts the open asks in the window title and the \
tray and raises a desktop notification for each new ask, finished turn or stalled Stream. The daemon and \
its private Node.js runtime come with it.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Everything but the plain install's executable; one package of it all.
set(CPACK_COMPONENTS_ALL Unspecified deb)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_STRIP_FILES ON)
# Folders made while staging get these bits whatever the umask of whoever builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A pre-release sorts before its release in Debian's order: 1.0.0-rc.1 is 1.0.0~rc.1.
set(CPACK_DEBIAN_PACKAGE_VERSION "${OMBRIN_VERSION_DEBIAN}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${OMBRIN_HOMEPAGE}")
# Depends: dpkg-shlibdeps reads it from the shared libraries the executables link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)

include(CPack)
