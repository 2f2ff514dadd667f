#pragma once
// Code point and percent-encoding helpers shared by the parser, the host parser and IDNA.

#include <string>
#include <string_view>

#include "url/url.h"

namespace ombrin::url::detail {

// Decodes UTF-8 the way the Encoding Standard does: each maximal invalid subpart becomes U+FFFD.
[[nodiscard]] std::u32string decode_utf8(std::string_view bytes);
[[nodiscard]] std::string encode_utf8(std::u32string_view text);

[[nodiscard]] constexpr bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool is_ascii_alpha(char32_t c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
[[nodiscard]] constexpr bool is_ascii_alphanumeric(char32_t c) {
  return is_ascii_digit(c) || is_ascii_alpha(c);
}
[[nodiscard]] constexpr bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
[[nodiscard]] constexpr char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + 0x20 : c; }
[[nodiscard]] constexpr bool is_c0_control(char32_t c) { return c <= 0x1F; }

[[nodiscard]] bool in_encode_set(char32_t c, EncodeSet set);
// Appends c, UTF-8 percent-encoded when the set holds it.
void append_percent_encoded(std::string& out, char32_t c, EncodeSet set);

}  // namespace ombrin::url::detail
