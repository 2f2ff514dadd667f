find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
if(OMBRIN_PORTABLE_CORE)
  # A Windows node.exe for the daemon tests' scripts (scripts/test-windows.sh fetches one); the host's
  # node cannot run under the emulator.
  set(OMBRIN_WINDOWS_NODE "" CACHE FILEPATH "A Windows node.exe for the daemon tests (optional)")
  set(NODE_PROGRAM "")
  return()
endif()
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
find_program(BROTLI_PROGRAM brotli REQUIRED)
find_program(NODE_PROGRAM node)

# Python test helpers need the system's python3, which has PyGObject and python-xlib from Debian;
# a python3 earlier on PATH (pyenv, a virtualenv) may lack them.
set(OMBRIN_TEST_PYTHON /usr/bin/python3 CACHE FILEPATH "python3 with PyGObject and python-xlib, for tests")
