// The reader of the shared test table: lone surrogates and the form-encoded query serialisation.

#include "url_test_data.h"

#include <gtest/gtest.h>

namespace ombrin::url::testing {
namespace {

TEST(LoneSurrogateEscapes, OnlyUnpairedOnesBecomeReplacementCharacters) {
  EXPECT_EQ(replace_lone_surrogate_escapes(R"(["a\uD800b", "\uDFFF", "\uD83D\uDCA9", "\uD800\u0041"])"),
            R"(["a\uFFFDb", "\uFFFD", "\uD83D\uDCA9", "\uFFFD\u0041"])");
  // An escaped backslash followed by "uD800" is text, not an escape.
  EXPECT_EQ(replace_lone_surrogate_escapes(R"(["\\uD800"])"), R"(["\\uD800"])");
  const auto parsed = nlohmann::json::parse(replace_lone_surrogate_escapes(R"(["x\uDBFFy"])"));
  EXPECT_EQ(parsed[0].get<std::string>(), "x\xEF\xBF\xBDy");
}

TEST(SearchParams, SerialisesLikeUrlSearchParams) {
  EXPECT_EQ(serialize_search_params("?a=b&c=d"), "%3Fa=b&c=d");
  EXPECT_EQ(serialize_search_params("a+b=c%20d&&e"), "a+b=c+d&e=");
  EXPECT_EQ(serialize_search_params(""), "");
}

}  // namespace
}  // namespace ombrin::url::testing
