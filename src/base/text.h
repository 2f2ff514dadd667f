#pragma once
// UTF-8 for the whole program: one decoder, and the one repair that every text leaving for JSON, a page,
// D-Bus or a notification goes through.

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrin {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// One step of decoding: the code point at `at` and the bytes it takes, or, for an ill-formed sequence,
// U+FFFD standing for its maximal ill-formed subpart (at least one byte).
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};
[[nodiscard]] Utf8Step decode_utf8_step(std::string_view bytes, std::size_t at);

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
// The bytes with every maximal ill-formed subpart replaced by U+FFFD: always well-formed UTF-8.
[[nodiscard]] std::string valid_utf8(std::string_view bytes);
// Appends the code point in UTF-8; surrogates and values beyond U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// Drops Unicode white space at both ends of the text.
[[nodiscard]] std::string_view trim_whitespace(std::string_view text);
// The operating system's text for an error number, with no prefix.
[[nodiscard]] std::string os_error_text(int error_number);

}  // namespace ombrin
