/*
 * Parses a URL host into its serialised form along one of three paths chosen by parse_host. A
 * bracketed host goes through parse_ipv6 and is written back compressed; an opaque host is checked
 * and percent-encoded; any other host is percent-decoded and converted by domain_to_ascii. If its
 * last label then looks numeric, it is parsed and rewritten as dotted-decimal IPv4.
 */
#include "url/host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "url/idna.h"
#include "url/text.h"

namespace ombrin::url::detail {
namespace {

using namespace std::string_view_literals;

using Ipv6Address = std::array<std::uint16_t, 8>;

constexpr std::u32string_view kForbiddenHostCodePoints = U"\0\t\n\r #/:<>?@[\\]^|"sv;

bool is_forbidden_host_code_point(char32_t c) {
  return kForbiddenHostCodePoints.find(c) != std::u32string_view::npos;
}

bool is_forbidden_domain_code_point(char32_t c) {
  // Domains also forbid C0 controls, '%' and 0x7F, so a '%' that survives percent-decoding fails a
  // domain while an opaque host keeps it.
  return is_forbidden_host_code_point(c) || is_c0_control(c) || c == '%' || c == 0x7F;
}

// Always returns at least one part; "1.2." gives "1", "2" and "".
std::vector<std::string_view> split_on_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// One dotted part of an IPv4 address in decimal, octal ("0" prefix) or hex ("0x" prefix).
// Values beyond 32 bits saturate: any of them fails the address anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  unsigned radix = 10;
  // The prefix is removed before the digits are read, so "0x" alone reads as 0, while a lone "0"
  // stays decimal.
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_ascii_hex_digit(static_cast<unsigned char>(c))) {
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Rejects digits too big for the radix, such as 8 or 9 in an octal part like "08".
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Clamping to 2^32 keeps a long digit string from overflowing 64 bits while still exceeding
    // every limit parse_ipv4 allows.
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  }
  return value;
}

// One trailing dot is ignored; then "foo.0x" qualifies, since "0x" parses as 0, and fails later in
// parse_ipv4 because "foo" is not a number.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address: more than four parts");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return fail("invalid IPv4 address: a part is not a number");
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address: a part is out of range");
  }
  // Leading parts fill one byte each and the last fills the rest: for "192.168.1" the limit is
  // 2^16 and the result is 192<<24 + 168<<16 + 1, written 192.168.0.1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address: the last part is out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out.push_back('.');
  }
  return out;
}

unsigned hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  return static_cast<unsigned>((c | 0x20) - 'a' + 10);
}

// Fills eight 16-bit pieces left to right; on "::" the piece index is advanced and stored in
// `compress`, so the gap stands for at least one zero piece.
Result<Ipv6Address> parse_ipv6(std::string_view input) {
  const auto invalid = [] { return fail("invalid IPv6 address"); };
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  const auto is_hex = [](int c) { return c >= 0 && is_ascii_hex_digit(static_cast<char32_t>(c)); };
  const auto is_digit = [](int c) { return c >= '0' && c <= '9'; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return invalid();
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return invalid();
    if (at(pointer) == ':') {
      if (compress) return invalid();
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read; a fifth leaves the pointer on a hex digit, which the
    // checks below reject.
    while (length < 4 && is_hex(at(pointer))) {
      value = value * 16 + hex_value(input[pointer]);
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      if (length == 0) return invalid();
      // An embedded IPv4 tail rewinds over the digits just read and parses them again in decimal;
      // it needs two free pieces, so it cannot start after piece 6.
      pointer -= length;
      if (piece_index > 6) return invalid();
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return invalid();
          }
        }
        if (!is_digit(at(pointer))) return invalid();
        while (is_digit(at(pointer))) {
          const auto number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return invalid();
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return invalid();
          ++pointer;
        }
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return invalid();
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return invalid();
    } else if (at(pointer) != -1) {
      return invalid();
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  // Moves the pieces written after "::" to the end: for "1::2" compress is 2, piece 2 holds 2 and
  // swaps is 1, so it lands in piece 7, giving 1:0:0:0:0:0:0:2.
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return invalid();
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  // Starting at 1 means a single zero piece is never compressed, and the strict > keeps the first
  // of equally long runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // At piece 0 nothing precedes the run, so both colons are written; elsewhere the previous
      // piece already ended with one.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      // Leading zero nibbles are dropped but the last is always kept, so a zero piece prints as
      // "0".
      if (leading && digit == 0 && shift != 0) continue;
      leading = false;
      out.push_back(kHex[digit]);
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
  return out;
}

// The text is not percent-decoded; each code point goes through append_percent_encoded with the
// C0-control set.
Result<std::string> parse_opaque_host(std::string_view input) {
  std::string out;
  for (char32_t c : decode_utf8(input)) {
    if (is_forbidden_host_code_point(c)) return fail("forbidden host code point");
    append_percent_encoded(out, c, EncodeSet::c0_control);
  }
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("unclosed IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(address.error());
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  const std::u32string domain = decode_utf8(percent_decode(input));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return ascii_domain;
  for (char c : *ascii_domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return fail("forbidden domain code point");
  }
  // A numeric-looking host is IPv4 or nothing: a failure here fails the host rather than falling
  // back to a domain.
  if (ends_in_a_number(*ascii_domain)) {
    auto address = parse_ipv4(*ascii_domain);
    if (!address) return fail(address.error());
    return serialize_ipv4(*address);
  }
  return ascii_domain;
}

}  // namespace ombrin::url::detail
