# A static library of the given sources, less those of other platforms (ombrin_platform_sources below);
# everything under src/ is included by its path from there.
function(ombrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  ombrin_platform_sources(ARG_SOURCES)
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# Drops from a list of sources the files of other platforms: *_windows.cpp off Windows, *_posix.cpp and
# *_linux.cpp on Windows (tests: *_windows_test.cpp, *_posix_test.cpp, *_linux_test.cpp).
function(ombrin_platform_sources list_var)
  set(sources ${${list_var}})
  if(WIN32)
    list(FILTER sources EXCLUDE REGEX "_(linux|posix)(_test)?\\.cpp$")
  else()
    list(FILTER sources EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  set(${list_var} ${sources} PARENT_SCOPE)
endfunction()

# One GoogleTest binary per test folder. Natively every test runs as its own CTest case; under an emulator
# (wine) the program is one CTest entry, since each case would cost an emulator start of its own.
# WINDOWS_EXCLUDES names sources of the folder left out of a Windows build.
function(ombrin_test_suite name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;WINDOWS_EXCLUDES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  ombrin_platform_sources(sources)
  if(WIN32)
    list(TRANSFORM ARG_WINDOWS_EXCLUDES PREPEND ${dir}/)
    list(REMOVE_ITEM sources ${ARG_WINDOWS_EXCLUDES})
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ombrin_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE OMBRIN_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    OMBRIN_BINARY_DIR="${PROJECT_BINARY_DIR}" OMBRIN_BUILD_VERSION="${OMBRIN_VERSION}")
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" TIMEOUT 900)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# Compiles a file's bytes into a target as `extern const std::span<const std::uint8_t> <symbol>`
# in namespace ombrin::embedded.
function(ombrin_embed target file symbol)
  set(out ${PROJECT_BINARY_DIR}/generated/${symbol}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${file} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Writes a source defining the build values (see src/app/build_info.h) and answers its path in out_var.
function(ombrin_build_info_source out_var name)
  # ENDPOINTS is a list: its items arrive as separate arguments and are joined with ";" again.
  cmake_parse_arguments(BUILD_INFO "" "VERSION;PUBKEY;BUNDLE_TYPE" "ENDPOINTS" ${ARGN})
  set(file ${PROJECT_BINARY_DIR}/generated/build_info_${name}.cpp)
  configure_file(${PROJECT_SOURCE_DIR}/src/app/build_info.cpp.in ${file} @ONLY)
  set(${out_var} ${file} PARENT_SCOPE)
endfunction()
