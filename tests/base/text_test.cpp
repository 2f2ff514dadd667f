#include "base/text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ombrin {
namespace {

const std::string kBad = "\xEF\xBF\xBD";

TEST(ValidUtf8, ReplacesEachMaximalIllFormedSubpart) {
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
    EXPECT_EQ(valid_utf8(bytes), text) << ::testing::PrintToString(bytes);
    EXPECT_EQ(is_valid_utf8(bytes), bytes == text) << ::testing::PrintToString(bytes);
  }
}

TEST(AppendUtf8, EncodesWhatTheDecoderReadsBack) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {U'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [code_point, bytes] : cases) {
    std::string out = "x";
    append_utf8(out, code_point);
    EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<std::uint32_t>(code_point);
    const Utf8Step step = decode_utf8_step(bytes, 0);
    EXPECT_TRUE(step.valid) << std::hex << static_cast<std::uint32_t>(code_point);
    EXPECT_EQ(step.code_point, code_point);
    EXPECT_EQ(step.length, bytes.size());
  }
  // What UTF-8 cannot carry becomes the replacement character.
  for (char32_t unencodable : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string out;
    append_utf8(out, unencodable);
    EXPECT_EQ(out, kBad) << std::hex << static_cast<std::uint32_t>(unencodable);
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

// The C library's own text, whatever its language: nothing added, nothing cut.
TEST(OsErrorText, IsTheSystemTextAlone) {
  for (const int error : {ENOENT, EACCES, EEXIST})
    EXPECT_EQ(os_error_text(error), std::strerror(error)) << error;
}

}  // namespace
}  // namespace ombrin
