# Runs with `cmake -P`: the reading of OMBRIN_VERSION, on versions that build and on texts that must not.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/version.cmake)

macro(expect what actual expected)
  if(NOT "${actual}" STREQUAL "${expected}")
    message(SEND_ERROR "${version}: ${what} is `${actual}`, expected `${expected}`")
  endif()
endmacro()

# version | numeric | Debian version | stable
set(valid
  "0.1.62|0.1.62|0.1.62|TRUE"
  "1.0.0-rc.1|1.0.0|1.0.0~rc.1|FALSE"
  "10.20.30-alpha.0.beta-2|10.20.30|10.20.30~alpha.0.beta-2|FALSE"
  "1.0.0+build.007|1.0.0|1.0.0+build.007|TRUE"
  "2.3.4-0a.1+exp.sha.5114f85|2.3.4|2.3.4~0a.1+exp.sha.5114f85|FALSE")
foreach(row IN LISTS valid)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 version)
  list(GET row 1 numeric)
  list(GET row 2 debian)
  list(GET row 3 stable)
  ombrin_read_version("${version}" got)
  expect("the error" "${got_ERROR}" "")
  expect("the numeric version" "${got_NUMERIC}" "${numeric}")
  expect("the Debian version" "${got_DEBIAN}" "${debian}")
  expect("stable" "${got_STABLE}" "${stable}")
endforeach()

# text | start of the error
set(invalid
  "1.0|is not a semantic version (like"
  "v1.0.0|is not a semantic version (like"
  "1.0.0-|is not a semantic version (like"
  "1.0.0-rc_1|is not a semantic version (like"
  "1.0.0 |is not a semantic version (like"
  "01.0.0|a number has a leading zero"
  "1.00.0|a number has a leading zero"
  "1.0.0-rc..1|the pre-release has an empty part"
  "1.0.0-.rc|the pre-release has an empty part"
  "1.0.0-rc.|the pre-release has an empty part"
  "1.0.0-rc.01|a pre-release number has a leading zero"
  "1.0.0+b..1|the build metadata has an empty part")
foreach(row IN LISTS invalid)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 version)
  list(GET row 1 reason)
  ombrin_read_version("${version}" got)
  string(FIND "${got_ERROR}" "${reason}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${version}: the error `${got_ERROR}` does not say `${reason}`")
  endif()
  expect("the numeric version" "${got_NUMERIC}" "")
  expect("the Debian version" "${got_DEBIAN}" "")
endforeach()
