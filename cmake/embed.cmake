# Writes INPUT's bytes as a C++ array named SYMBOL into OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
math(EXPR size "${hex_length} / 2")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\n#include <cstdint>\n#include <span>\n"
  "namespace ombrin::embedded {\n"
  "static const std::uint8_t ${SYMBOL}_bytes[${size} + 1] = {${bytes}};\n"
  "extern const std::span<const std::uint8_t> ${SYMBOL}{${SYMBOL}_bytes, ${size}};\n"
  "}\n")
