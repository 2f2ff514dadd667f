#pragma once
// Semantic versions (semver.org 2.0.0): parsing and precedence.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrin {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers after "-"
  std::vector<std::string> build;       // dot-separated identifiers after "+"

  [[nodiscard]] std::string to_string() const;

  // Precedence: major, minor, patch numerically, then pre-release (a version with one sorts
  // first). Build metadata breaks any remaining tie so that two different versions never compare
  // equal: it is compared with the pre-release identifier rules, and a version without build
  // metadata sorts before one with it.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// Strict form only: no leading "v", no missing parts, no leading zeros in numbers.
[[nodiscard]] std::optional<SemVer> parse_semver(std::string_view text);

// Release feeds may write "v1.2.3" or even "vv1.2.3"; every leading "v" is dropped.
[[nodiscard]] std::string_view strip_leading_v(std::string_view text);

}  // namespace ombrin
