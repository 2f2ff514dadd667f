/*
 * Handles UTF-8 text through next_sequence, which measures one well-formed sequence or the
 * ill-formed part to skip. Validation, lossy decoding and trimming all walk the text with it, and
 * trimming also decodes each sequence to test it against a fixed set of white-space code points.
 */
#include "daemon/text.h"

#include <cstdint>
#include <optional>
#include <system_error>

namespace ombrin {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `at`, or the length of its maximal ill-formed subpart
// (at least 1) with `valid` cleared.
std::size_t next_sequence(std::string_view bytes, std::size_t at, bool& valid) {
  const auto lead = static_cast<std::uint8_t>(bytes[at]);
  valid = true;
  if (lead < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead == 0xE0) {
    need = 2, lower = 0xA0;
  } else if (lead == 0xED) {
    need = 2, upper = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    need = 2;
  } else if (lead == 0xF0) {
    need = 3, lower = 0x90;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    need = 3;
  } else if (lead == 0xF4) {
    need = 3, upper = 0x8F;
  } else {
    valid = false;
    return 1;
  }
  std::size_t taken = 0;
  while (taken < need && at + 1 + taken < bytes.size()) {
    const auto next = static_cast<std::uint8_t>(bytes[at + 1 + taken]);
    if (next < lower || next > upper) break;
    // Only the first continuation byte has narrowed bounds; later ones take the full 80–BF range.
    lower = 0x80, upper = 0xBF;
    ++taken;
  }
  // A broken sequence such as E2 82 followed by 'A' gives 2 with valid cleared, so the 'A' is read
  // afresh as its own sequence.
  valid = taken == need;
  return 1 + taken;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

char32_t code_point(std::string_view sequence) {
  const auto lead = static_cast<std::uint8_t>(sequence[0]);
  if (sequence.size() == 1) return lead;
  // The mask on the lead byte follows from the length: for two bytes 0xFF >> 3 keeps five bits,
  // and for four bytes 0xFF >> 5 keeps three.
  char32_t value = lead & (0xFFu >> (sequence.size() + 1));
  for (std::size_t i = 1; i < sequence.size(); ++i)
    value = (value << 6) | (static_cast<std::uint8_t>(sequence[i]) & 0x3Fu);
  return value;
}

bool is_continuation(char c) { return (static_cast<std::uint8_t>(c) & 0xC0u) == 0x80u; }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  bool valid = true;
  for (std::size_t at = 0; at < bytes.size();) {
    at += next_sequence(bytes, at, valid);
    if (!valid) return false;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  bool valid = true;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = next_sequence(bytes, at, valid);
    // Each ill-formed part becomes one three-byte U+FFFD, so the output can outgrow the
    // reservation.
    if (valid)
      out.append(bytes.substr(at, length));
    else
      out.append(kReplacement);
    at += length;
  }
  return out;
}

std::string_view trim_whitespace(std::string_view text) {
  bool valid = true;
  while (!text.empty()) {
    const std::size_t length = next_sequence(text, 0, valid);
    if (!valid || !is_white_space(code_point(text.substr(0, length)))) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && is_continuation(text[start]) && text.size() - start < 4) --start;
    const std::size_t length = next_sequence(text, start, valid);
    if (!valid || start + length != text.size() || !is_white_space(code_point(text.substr(start)))) break;
    text.remove_suffix(length);
  }
  return text;
}

std::string os_error_text(int error_number) { return std::system_category().message(error_number); }

}  // namespace ombrin
