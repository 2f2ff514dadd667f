/*
 * UTF-8 decoding one code point at a time, with checking, repair, encoding and trimming built on
 * that single step decoder. is_valid_utf8 and valid_utf8 walk the bytes by the lengths each step
 * reports. trim_whitespace decodes from both ends of the text.
 */
#include "base/text.h"

#include <cstdint>
#include <system_error>

namespace ombrin {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0u) == 0x80u; }

}  // namespace

Utf8Step decode_utf8_step(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  // These bounds apply to the first continuation byte only; the loop widens them back to
  // 0x80..0xBF after it. For example, E0 needs A0..BF next, which rules out overlong three-byte
  // forms.
  std::uint8_t lower = 0x80, upper = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, value = lead & 0x0Fu;
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, value = lead & 0x07u;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;  // nothing beyond U+10FFFF
  } else {
    // 0x80..0xC1 and 0xF5..0xFF never start a sequence, because C0 and C1 could only begin
    // overlong two-byte forms, so a single byte is replaced.
    return {kReplacementCharacter, 1, false};
  }
  std::size_t taken = 0;
  while (taken < need && at + 1 + taken < bytes.size()) {
    const auto next = static_cast<std::uint8_t>(bytes[at + 1 + taken]);
    if (next < lower || next > upper) break;
    lower = 0x80, upper = 0xBF;
    value = (value << 6) | (next & 0x3Fu);
    ++taken;
  }
  // Worked example: for E2 82 41, E2 needs two continuation bytes, 82 is taken, and 41 stops the
  // loop. E2 82 then becomes one U+FFFD of length 2, and 41 decodes on the next step.
  if (taken != need) return {kReplacementCharacter, 1 + taken, false};
  return {value, 1 + taken, true};
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // ASCII runs are the common case; skip them without decoding.
    if (static_cast<std::uint8_t>(bytes[at]) < 0x80) {
      ++at;
      continue;
    }
    const Utf8Step step = decode_utf8_step(bytes, at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

std::string valid_utf8(std::string_view bytes) {
  // Well-formed input is copied unchanged, without a second decoding pass.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 16);
  for (std::size_t at = 0; at < bytes.size();) {
    const Utf8Step step = decode_utf8_step(bytes, at);
    if (step.valid)
      out.append(bytes.substr(at, step.length));
    else
      append_utf8(out, kReplacementCharacter);
    at += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_whitespace(std::string_view text) {
  while (!text.empty()) {
    const Utf8Step step = decode_utf8_step(text, 0);
    if (!step.valid || !is_white_space(step.code_point)) break;
    text.remove_prefix(step.length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start]) && text.size() - start < 4) --start;
    const Utf8Step step = decode_utf8_step(text, start);
    // The decode must end exactly at the text's end, so a stray continuation byte or a broken
    // final sequence stops the trimming.
    if (!step.valid || start + step.length != text.size() || !is_white_space(step.code_point)) break;
    text.remove_suffix(step.length);
  }
  return text;
}

std::string os_error_text(int error_number) {
  // The generic category is the C library's own text (strerror) everywhere; the system category is that
  // only on POSIX systems.
  return valid_utf8(std::generic_category().message(error_number));
}

}  // namespace ombrin
