#pragma once
// Reads the web-platform-tests table of URL parsing cases.

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ombrin::url::testing {

struct UrlTestCase {
  std::size_t index = 0;  // position among the file's cases, comments not counted
  std::string input;
  std::optional<std::string> base;
  nlohmann::json expected;  // the case's whole object
};

// JSON text with every lone-surrogate escape (\uD800 to \uDFFF not part of a pair) turned into
// \uFFFD, as a JavaScript string holding it would be before the parser sees it.
[[nodiscard]] std::string replace_lone_surrogate_escapes(const std::string& json_text);

// Keeps test failure lines short: a case prints as its input and base.
inline void PrintTo(const UrlTestCase& test_case, std::ostream* out) {
  *out << "<" << test_case.input << "> against <" << test_case.base.value_or("no base") << ">";
}

// The cases of the file; a file that cannot be read gives no cases and an error text.
[[nodiscard]] std::vector<UrlTestCase> load_url_test_cases(const std::string& path, std::string& error);

// The application/x-www-form-urlencoded serialisation of a query's name-value list.
[[nodiscard]] std::string serialize_search_params(std::string_view query);

}  // namespace ombrin::url::testing
