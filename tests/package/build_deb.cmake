# Runs with `cmake -P`: builds the Debian package of the tree configured in CONFIG (its CPackConfig.cmake)
# into OUT, a folder of its own that holds only this package, compressed with COMPRESSION.
file(REMOVE_RECURSE "${OUT}")
file(MAKE_DIRECTORY "${OUT}")
execute_process(
  COMMAND "${CPACK}" --config "${CONFIG}" -B "${OUT}" -D "CPACK_DEBIAN_COMPRESSION_TYPE=${COMPRESSION}"
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed (${result})")
endif()
# What the package was staged from is large (Node.js is inside) and of no further use.
file(REMOVE_RECURSE "${OUT}/_CPack_Packages")
