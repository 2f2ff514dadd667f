// Every case of the web-platform-tests URL parsing table, run against the parser.

#include <gtest/gtest.h>

#include <map>

#include "url/url.h"
#include "url_test_data.h"

namespace ombrin::url {
namespace {

using testing::UrlTestCase;

// Cases left out on purpose, by input, with the reason. Keep this empty unless a case truly cannot apply.
const std::map<std::string, std::string>& out_of_scope_cases() {
  static const std::map<std::string, std::string> cases;
  return cases;
}

const std::vector<UrlTestCase>& all_cases() {
  static const std::vector<UrlTestCase> cases = [] {
    std::string error;
    auto loaded = testing::load_url_test_cases(OMBRIN_URL_TESTDATA, error);
    if (loaded.empty()) {
      // One placeholder case makes the missing file a visible failure instead of an empty suite.
      UrlTestCase missing;
      missing.expected = {{"load_error", error.empty() ? "no cases in file" : error}};
      loaded.push_back(missing);
    }
    return loaded;
  }();
  return cases;
}

class WptUrlTest : public ::testing::TestWithParam<UrlTestCase> {};

TEST_P(WptUrlTest, MatchesExpectedResult) {
  const UrlTestCase& test_case = GetParam();
  const auto& expected = test_case.expected;
  ASSERT_FALSE(expected.contains("load_error")) << expected.at("load_error").get<std::string>();
  if (const auto skip = out_of_scope_cases().find(test_case.input); skip != out_of_scope_cases().end()) {
    GTEST_SKIP() << "out of scope: " << skip->second;
  }
  SCOPED_TRACE("input <" + test_case.input + "> base <" + test_case.base.value_or("(none)") + ">");

  // Like the browser's URL constructor, a base that does not parse fails the whole case.
  const Result<Url> parsed =
      test_case.base ? parse(test_case.input, *test_case.base) : parse(test_case.input);
  if (expected.value("failure", false)) {
    EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href();
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const Url& url = *parsed;
  EXPECT_EQ(url.href(), expected.at("href").get<std::string>()) << "href";
  if (expected.contains("origin")) {
    EXPECT_EQ(url.origin(), expected.at("origin").get<std::string>()) << "origin";
  }
  EXPECT_EQ(url.protocol(), expected.at("protocol").get<std::string>()) << "protocol";
  EXPECT_EQ(url.username(), expected.at("username").get<std::string>()) << "username";
  EXPECT_EQ(url.password(), expected.at("password").get<std::string>()) << "password";
  EXPECT_EQ(url.host(), expected.at("host").get<std::string>()) << "host";
  EXPECT_EQ(url.hostname(), expected.at("hostname").get<std::string>()) << "hostname";
  EXPECT_EQ(url.port(), expected.at("port").get<std::string>()) << "port";
  EXPECT_EQ(url.pathname(), expected.at("pathname").get<std::string>()) << "pathname";
  EXPECT_EQ(url.search(), expected.at("search").get<std::string>()) << "search";
  if (expected.contains("searchParams")) {
    const std::string search = url.search();
    EXPECT_EQ(testing::serialize_search_params(search.empty() ? search : search.substr(1)),
              expected.at("searchParams").get<std::string>())
        << "searchParams";
  }
  EXPECT_EQ(url.hash(), expected.at("hash").get<std::string>()) << "hash";

  // What the parser produced must read back as itself.
  const Result<Url> reparsed = parse(url.href());
  ASSERT_TRUE(reparsed.has_value()) << reparsed.error();
  EXPECT_EQ(reparsed->href(), url.href()) << "href after reparsing";
}

std::string case_name(const ::testing::TestParamInfo<UrlTestCase>& info) {
  return "case_" + std::to_string(info.param.index);
}

INSTANTIATE_TEST_SUITE_P(UrlTestData, WptUrlTest, ::testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace ombrin::url
