# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX thread model) and runs the
# resulting programs (tests, try_run, gtest discovery) under wine.
#
#   cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#         -DOMBRIN_MINGW_PREFIX="$(scripts/mingw-deps.sh | tail -n 1)" -S . -B build-windows
#
# OMBRIN_MINGW_PREFIX is the static third-party prefix that scripts/mingw-deps.sh builds. Only that
# prefix and the mingw-w64 sysroot are searched for headers, libraries, CMake packages and
# pkg-config files: nothing of the Linux host (/usr/include, /usr/lib) can leak into the build.
# Executables link libgcc, libstdc++ and winpthread statically, so they run under wine with no DLLs
# copied next to them.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(OMBRIN_MINGW_TRIPLE x86_64-w64-mingw32)
set(OMBRIN_MINGW_SYSROOT /usr/${OMBRIN_MINGW_TRIPLE})

set(OMBRIN_MINGW_PREFIX "$ENV{OMBRIN_MINGW_PREFIX}" CACHE PATH
    "Static x86_64-w64-mingw32 dependency prefix (the last line printed by scripts/mingw-deps.sh)")
if(NOT OMBRIN_MINGW_PREFIX OR NOT IS_DIRECTORY "${OMBRIN_MINGW_PREFIX}")
  message(FATAL_ERROR "OMBRIN_MINGW_PREFIX ('${OMBRIN_MINGW_PREFIX}') is not a directory: "
                      "run scripts/mingw-deps.sh and pass the path it prints last.")
endif()
# try_compile and try_run projects read this file again: hand them the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRIN_MINGW_PREFIX)

# Compilers and binutils. The -posix compilers use winpthread for std::thread and std::mutex.
set(CMAKE_C_COMPILER ${OMBRIN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OMBRIN_MINGW_TRIPLE}-g++-posix)
find_program(CMAKE_RC_COMPILER NAMES ${OMBRIN_MINGW_TRIPLE}-windres REQUIRED)
find_program(CMAKE_AR NAMES ${OMBRIN_MINGW_TRIPLE}-gcc-ar-posix ${OMBRIN_MINGW_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB NAMES ${OMBRIN_MINGW_TRIPLE}-gcc-ranlib-posix ${OMBRIN_MINGW_TRIPLE}-ranlib REQUIRED)
find_program(CMAKE_NM NAMES ${OMBRIN_MINGW_TRIPLE}-gcc-nm-posix ${OMBRIN_MINGW_TRIPLE}-nm)
find_program(CMAKE_OBJCOPY NAMES ${OMBRIN_MINGW_TRIPLE}-objcopy)
find_program(CMAKE_OBJDUMP NAMES ${OMBRIN_MINGW_TRIPLE}-objdump)
find_program(CMAKE_STRIP NAMES ${OMBRIN_MINGW_TRIPLE}-strip)

# Search the dependency prefix first, then the mingw-w64 sysroot; programs come from the host.
set(CMAKE_FIND_ROOT_PATH "${OMBRIN_MINGW_PREFIX}" "${OMBRIN_MINGW_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
list(APPEND CMAKE_PREFIX_PATH "${OMBRIN_MINGW_PREFIX}")

# pkg-config (FindPkgConfig runs the host's pkg-config) sees the prefix's .pc files and nothing else.
set(ENV{PKG_CONFIG_LIBDIR} "${OMBRIN_MINGW_PREFIX}/lib/pkgconfig:${OMBRIN_MINGW_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Static C and C++ runtimes and static winpthread: nothing but Windows' own DLLs at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Run Windows programs with the 64-bit wine loader, called directly: Debian's /usr/bin/wine wrapper
# nags about a missing wine32 on every start. Headless (no DISPLAY), no debug chatter, and no
# prompts to install wine-mono or wine-gecko. WINEPREFIX is taken from the environment.
find_program(OMBRIN_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(OMBRIN_WINE NAMES wine64 wine)
if(OMBRIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      /usr/bin/env -u DISPLAY -u WAYLAND_DISPLAY WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
      "${OMBRIN_WINE}")
else()
  message(WARNING "wine was not found: Windows programs cannot run on this machine (apt-get install wine64).")
endif()
