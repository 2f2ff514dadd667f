# The installed layout: one self-contained folder plus a link, a desktop entry and icons.
include(GNUInstallDirs)
set(OMBRIN_APP_DIR ${CMAKE_INSTALL_LIBDIR}/ombrin)
install(TARGETS ombrin RUNTIME DESTINATION ${OMBRIN_APP_DIR})
