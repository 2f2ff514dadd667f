/*
 * Parses semantic version text into a SemVer, writes it back as text and orders two of them.
 * parse_semver cuts off build metadata at the first "+", then the pre-release at the first "-" of
 * what is left, and then reads exactly three dot-separated numbers. Both identifier lists go
 * through parse_identifiers. Ordering compares major, minor and patch, then each identifier list
 * with compare_identifiers. Numeric identifiers are compared as digit strings, so their length is
 * not limited by any integer type.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>

namespace ombrin {
namespace {

bool is_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  // "0" passes, but "01" and "" are refused.
  if (!is_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // More digits than a uint64 holds, such as twenty nines, make from_chars report an out-of-range
  // result, so the text is refused rather than wrapped.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits on "." and checks each identifier; pre-release numbers may not have leading zeros.
std::optional<std::vector<std::string>> parse_identifiers(std::string_view text, bool numbers_strict) {
  std::vector<std::string> identifiers;
  while (true) {
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // An empty part refuses a trailing "-" or "+", a doubled dot as in "a..b", and a leading or
    // trailing dot.
    if (part.empty() || !std::ranges::all_of(part, is_identifier_char)) return std::nullopt;
    // Only pre-release lists pass numbers_strict, so "rc.01" is refused while build metadata
    // "build.007" is kept.
    if (numbers_strict && is_digits(part) && part.size() > 1 && part.front() == '0') return std::nullopt;
    identifiers.emplace_back(part);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return identifiers;
}

// Numeric identifiers may be longer than any integer type, so they are compared as digit strings.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  const auto skip_zeros = [](std::string_view s) {
    while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
    return s;
  };
  const std::string_view x = skip_zeros(a), y = skip_zeros(b);
  // After the zeros are skipped, the longer string is the larger number: "10" against "9" is 2
  // digits against 1, so "10" is greater.
  if (auto by_length = x.size() <=> y.size(); by_length != 0) return by_length;
  if (auto by_digits = x.compare(y) <=> 0; by_digits != 0) return by_digits;
  return a.compare(b) <=> 0;  // "007" and "7" (build metadata only) still differ
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = is_digits(a), b_numeric = is_digits(b);
  if (a_numeric && b_numeric) return compare_numeric(a, b);
  // A numeric identifier sorts before an alphanumeric one: "1" < "alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;  // ASCII order
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // When all shared identifiers tie, the longer list is greater: "alpha" < "alpha.1".
  return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  if (a.prerelease.empty() != b.prerelease.empty())
    return a.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto order = compare_identifiers(a.prerelease, b.prerelease); order != 0) return order;
  if (a.build.empty() != b.build.empty())
    return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_identifiers(a.build, b.build);
}

std::string SemVer::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  const auto append = [&text](char lead, const std::vector<std::string>& identifiers) {
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      text += i == 0 ? lead : '.';
      text += identifiers[i];
    }
  };
  append('-', prerelease);
  append('+', build);
  return text;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer version;
  // Identifiers cannot contain "+", so a second "+" makes the build list fail.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(text.substr(plus + 1), false);
    if (!build) return std::nullopt;
    version.build = std::move(*build);
    text = text.substr(0, plus);
  }
  // The first "-" starts the pre-release; later ones belong to its identifiers.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    auto prerelease = parse_identifiers(text.substr(dash + 1), true);
    if (!prerelease) return std::nullopt;
    version.prerelease = std::move(*prerelease);
    text = text.substr(0, dash);
  }
  std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto number = parse_number(text.substr(0, dot));
    if (!number) return std::nullopt;
    *parts[i] = *number;
    // After patch, text is emptied so that nothing trails the version.
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  return version;
}

std::string_view strip_leading_v(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return text;
}

}  // namespace ombrin
