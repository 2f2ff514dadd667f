/*
 * Tests parse_semver, the SemVer fields, to_string, the comparison operators and strip_leading_v.
 * Every accepted text must come back unchanged from to_string, and every rejected form must yield
 * an empty optional. Precedence is checked pair by pair along increasing chains, with <, > and !=
 * each asserted for every neighbouring pair.
 */
#include "update/semver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrin {
namespace {

// On a parse failure, records a failure but returns a default SemVer, so the rest of the test
// still runs.
SemVer must_parse(const std::string& text) {
  auto version = parse_semver(text);
  EXPECT_TRUE(version.has_value()) << text;
  return version.value_or(SemVer{});
}

TEST(SemVer, ParsesEveryPart) {
  // Build metadata keeps "007" as text, since leading zeros are allowed there; the rejected list
  // refuses "alpha.01" in a prerelease.
  const SemVer version = must_parse("12.0.345-rc.1.x-y+build.007.z");
  EXPECT_EQ(version.major, 12u);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_EQ(version.patch, 345u);
  EXPECT_EQ(version.prerelease, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(version.build, (std::vector<std::string>{"build", "007", "z"}));
  EXPECT_EQ(version.to_string(), "12.0.345-rc.1.x-y+build.007.z");
}

TEST(SemVer, AcceptsValidForms) {
  // 18446744073709551615 is 2^64-1 and is accepted, while 2^64 is rejected. The 23-digit
  // prerelease number is still accepted and round-trips, so prerelease numbers are not bounded by
  // 64 bits.
  for (const char* text : {"0.0.0", "1.0.0-0", "1.0.0-0a", "1.0.0-a-b", "1.0.0--", "1.0.0+001",
                           "1.0.0-alpha+001", "18446744073709551615.0.0", "1.0.0-99999999999999999999999"}) {
    auto version = parse_semver(text);
    ASSERT_TRUE(version.has_value()) << text;
    EXPECT_EQ(version->to_string(), text);
  }
}

TEST(SemVer, RejectsInvalidForms) {
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "v1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-01",
                           "1.2.3-a..b",
                           "1.2.3-a.",
                           "1.2.3+a..b",
                           "1.2.3+a+b",
                           "1.2.3-a_b",
                           "1.2.3+é",
                           "a.b.c",
                           "-1.2.3",
                           "1.-2.3",
                           "+1.2.3",
                           "1..3",
                           "18446744073709551616.0.0",
                           "1.2.3-alpha.01"}) {
    // The list covers missing or extra parts, leading zeros, a leading "v", whitespace, empty
    // identifiers, characters outside [0-9A-Za-z-], a second "+", and major overflow.
    EXPECT_FALSE(parse_semver(text).has_value()) << text;
  }
}

TEST(SemVer, StripLeadingV) {
  EXPECT_EQ(strip_leading_v("1.0.0"), "1.0.0");
  EXPECT_EQ(strip_leading_v("v1.0.0"), "1.0.0");
  // Every leading lowercase "v" is removed and an uppercase "V" is kept; "vv" leaves an empty
  // string.
  EXPECT_EQ(strip_leading_v("vvv1.0.0"), "1.0.0");
  EXPECT_EQ(strip_leading_v("V1.0.0"), "V1.0.0");
  EXPECT_EQ(strip_leading_v("vv"), "");
}

// Each list is strictly increasing.
TEST(SemVer, PrecedenceChains) {
  // Numeric identifiers compare by value (2 < 10, even past 64 bits), numbers sort below text,
  // text compares in ASCII order ("Z" < "a"), and a longer list wins a tie.
  const std::vector<std::vector<std::string>> chains = {
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
       "1.0.0-rc.1", "1.0.0"},
      {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
      {"0.9.99", "0.10.0", "0.10.1", "1.0.0"},
      {"1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-A", "1.0.0-Z", "1.0.0-a", "1.0.0-a.0"},
      {"1.0.0-99999999999999999999", "1.0.0-100000000000000000000"},
      // Build metadata only breaks ties: none first, then by the identifier rules.
      {"1.0.0-rc.1+zzz", "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+a", "1.0.0+a.1", "1.0.1"},
  };
  for (const auto& chain : chains) {
    // i + 1 < size keeps the loop from underflowing on a chain of fewer than two entries.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      const SemVer lower = must_parse(chain[i]), higher = must_parse(chain[i + 1]);
      EXPECT_LT(lower, higher) << chain[i] << " < " << chain[i + 1];
      EXPECT_GT(higher, lower) << chain[i + 1] << " > " << chain[i];
      EXPECT_NE(lower, higher);
    }
  }
}

TEST(SemVer, EqualVersions) {
  for (const char* text : {"1.2.3", "1.2.3-rc.1", "1.2.3+b.1", "1.2.3-x+y"}) {
    // Two parses of the same text compare equal, build metadata included.
    EXPECT_EQ(must_parse(text), must_parse(text)) << text;
  }
}

}  // namespace
}  // namespace ombrin
