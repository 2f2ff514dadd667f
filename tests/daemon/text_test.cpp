#include "daemon/text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace ombrin {
namespace {

const std::string kBad = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii", "plain ascii"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + kBad + "b"},
      {"\xF0\x9F\x98", kBad},  // a truncated sequence is one subpart
      {"\xE2\x82"
       "a",
       kBad + "a"},                                     // cut short by an ASCII byte
      {"\xE0\x80\xAF", kBad + kBad + kBad},             // overlong: the lead alone is ill-formed
      {"\xED\xA0\x80", kBad + kBad + kBad},             // a surrogate
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // above U+10FFFF
      {"\xC0\xAF", kBad + kBad},
      {"\x80\x80", kBad + kBad},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(decode_utf8_lossy(bytes), text) << ::testing::PrintToString(bytes);
    EXPECT_EQ(is_valid_utf8(bytes), bytes == text) << ::testing::PrintToString(bytes);
  }
}

TEST(TrimWhitespace, DropsUnicodeWhiteSpaceAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  key  ", "key"},
      {"\xC2\xA0\xE2\x80\x83key\xE3\x80\x80\xC2\x85", "key"},  // NBSP, EM SPACE, IDEOGRAPHIC SPACE, NEL
      {"in ner", "in ner"},
      {"key\xE2\x80\x8B", "key\xE2\x80\x8B"},  // ZERO WIDTH SPACE is not white space
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (const auto& [text, trimmed] : cases) EXPECT_EQ(trim_whitespace(text), trimmed) << text;
}

TEST(OsErrorText, IsTheSystemTextAlone) { EXPECT_EQ(os_error_text(ENOENT), "No such file or directory"); }

}  // namespace
}  // namespace ombrin
