#include <gtest/gtest.h>

#include "app/main_window.h"
#include "fake_platform.h"

namespace ombrin {
namespace {

struct EncodingCase {
  std::string text;
  std::string literal;
};

class JsonStringLiteral : public ::testing::TestWithParam<EncodingCase> {};

// The literal is compared byte for byte, so escaping a character that the cases leave as it is
// also fails.
TEST_P(JsonStringLiteral, EncodesAsTheReasonLineExpects) {
  EXPECT_EQ(json_string_literal(GetParam().text), GetParam().literal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonStringLiteral,
    ::testing::Values(EncodingCase{"", "\"\""}, EncodingCase{"plain text", "\"plain text\""},
                      EncodingCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                      EncodingCase{"C:\\dir", "\"C:\\\\dir\""},
                      EncodingCase{"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
                      EncodingCase{std::string("\x00\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
                      EncodingCase{"a/b\x7f", "\"a/b\x7f\""},
                      EncodingCase{"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x99\x82",
                                   "\"caf\xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x99\x82\""},
                      EncodingCase{"<b>markup</b>", "\"<b>markup</b>\""},
                      // A script with bytes that are not UTF-8 would be dropped whole by the engine.
                      EncodingCase{"bad\xff-repo \xc3", "\"bad\xEF\xBF\xBD-repo \xEF\xBF\xBD\""}));

TEST(ShowReason, SetsTheReasonLineAsTextWithNothingAfterTheLiteral) {
  WindowSettings settings;
  settings.label = "main";
  testing::FakeWindow window(settings);
  // The input has a newline and quotes, so both escaping rules show up in the one script.
  show_reason(window, "line one\nline \"two\"");
  ASSERT_EQ(window.scripts().size(), 1u);
  // The script must be exactly this assignment, with no semicolon or other statement after the
  // literal.
  EXPECT_EQ(window.scripts()[0],
            "document.getElementById('why').textContent = \"line one\\nline \\\"two\\\"\"");
  // show_reason only runs a script; it must not navigate the window.
  EXPECT_TRUE(window.navigations().empty());
}

}  // namespace
}  // namespace ombrin
