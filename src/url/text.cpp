/*
 * Converts between UTF-8 and code points and percent-encodes code points against a set of encode
 * sets. The parser appends each code point through append_percent_encoded, and percent_encode and
 * percent_decode offer the same rules publicly.
 */
#include "url/text.h"

#include <cstdint>

#include "base/text.h"

namespace ombrin::url::detail {

std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  // Each code point takes at least one byte, so bytes.size() bounds the result.
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, at);
    out.push_back(step.code_point);
    at += step.length;
  }
  return out;
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

bool in_encode_set(char32_t c, EncodeSet set) {
  // Every set holds C0 controls, DEL and all non-ASCII, so only printable ASCII reaches the
  // switch; userinfo, component and form_urlencoded each extend the one before, so '$' is encoded
  // by component but not userinfo.
  if (is_c0_control(c) || c > 0x7E) return true;
  const auto in = [c](std::u32string_view members) { return members.find(c) != std::u32string_view::npos; };
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return in(U" \"<>`");
    case EncodeSet::query:
      return in(U" \"#<>");
    case EncodeSet::special_query:
      return in(U" \"#<>'");
    case EncodeSet::path:
      return in(U" \"#<>?`{}");
    case EncodeSet::userinfo:
      return in(U" \"#<>?`{}/:;=@[\\]^|");
    case EncodeSet::component:
      return in(U" \"#<>?`{}/:;=@[\\]^|$%&+,");
    case EncodeSet::form_urlencoded:
      return in(U" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
  }
  return false;
}

void append_percent_encoded(std::string& out, char32_t c, EncodeSet set) {
  // A code point outside the set is printable ASCII, so one char holds it.
  if (!in_encode_set(c, set)) {
    out.push_back(static_cast<char>(c));
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  append_utf8(bytes, c);
  // Each UTF-8 byte becomes '%' and two uppercase hex digits: U+00E9 gives "%C3%A9".
  for (char byte : bytes) {
    const auto value = static_cast<std::uint8_t>(byte);
    out.push_back('%');
    out.push_back(kHex[value >> 4]);
    out.push_back(kHex[value & 0xF]);
  }
}

}  // namespace ombrin::url::detail

namespace ombrin::url {

std::string percent_encode(std::string_view input, EncodeSet set) {
  std::string out;
  for (char32_t c : detail::decode_utf8(input)) detail::append_percent_encoded(out, c, set);
  return out;
}

std::string percent_decode(std::string_view input) {
  const auto hex_value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    // Only reached for hex digits; OR with 0x20 folds 'A' to 'F' into 'a' to 'f'.
    return (c | 0x20) - 'a' + 10;
  };
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A '%' without two hex digits after it is copied as is: "%zz" and a trailing "%4" stay, while
    // "%41" becomes "A".
    if (input[i] == '%' && i + 2 < input.size() && detail::is_ascii_hex_digit(input[i + 1]) &&
        detail::is_ascii_hex_digit(input[i + 2])) {
      out.push_back(static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2])));
      i += 2;
    } else {
      out.push_back(input[i]);
    }
  }
  return out;
}

}  // namespace ombrin::url
