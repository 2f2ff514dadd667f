#include "url_test_data.h"

#include <fstream>
#include <sstream>

#include "url/url.h"

namespace ombrin::url::testing {
namespace {

// Reads exactly four hex digits starting at `at`; OR-ing 0x20 lower-cases letters so either case
// works. For example "D83D" gives 0xD83D. Returns nullopt if fewer than four characters remain or
// one is not hex.
std::optional<unsigned> read_hex4(const std::string& text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

bool is_high_surrogate(unsigned v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low_surrogate(unsigned v) { return v >= 0xDC00 && v <= 0xDFFF; }

}  // namespace

std::string replace_lone_surrogate_escapes(const std::string& json_text) {
  std::string out;
  out.reserve(json_text.size());
  std::size_t i = 0;
  while (i < json_text.size()) {
    // A backslash that ends the text has nothing after it and is copied as is.
    if (json_text[i] != '\\' || i + 1 >= json_text.size()) {
      out.push_back(json_text[i++]);
      continue;
    }
    if (json_text[i + 1] != 'u') {
      // Any other escape, "\\" included, is copied whole so its second character is not rescanned.
      out.append(json_text, i, 2);
      i += 2;
      continue;
    }
    const auto unit = read_hex4(json_text, i + 2);
    if (!unit || (!is_high_surrogate(*unit) && !is_low_surrogate(*unit))) {
      out.append(json_text, i, 6);
      i += 6;
      continue;
    }
    if (is_high_surrogate(*unit) && i + 12 <= json_text.size() && json_text[i + 6] == '\\' &&
        json_text[i + 7] == 'u') {
      const auto next = read_hex4(json_text, i + 8);
      if (next && is_low_surrogate(*next)) {
        out.append(json_text, i, 12);
        i += 12;
        continue;
      }
    }
    out += "\\uFFFD";
    i += 6;
  }
  return out;
}

std::vector<UrlTestCase> load_url_test_cases(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot open " + path;
    return {};
  }
  std::stringstream raw;
  raw << file.rdbuf();
  const auto document = nlohmann::json::parse(replace_lone_surrogate_escapes(raw.str()), nullptr, false);
  if (document.is_discarded() || !document.is_array()) {
    error = "not a JSON array: " + path;
    return {};
  }
  std::vector<UrlTestCase> cases;
  for (const auto& entry : document) {
    if (!entry.is_object()) continue;  // comments
    UrlTestCase test_case;
    // The index counts kept cases only, so non-object entries do not leave gaps.
    test_case.index = cases.size();
    test_case.input = entry.at("input").get<std::string>();
    // A null or absent base leaves the optional empty.
    if (entry.contains("base") && entry.at("base").is_string())
      test_case.base = entry.at("base").get<std::string>();
    // The whole entry is kept so tests can read any expected field, including "failure".
    test_case.expected = entry;
    cases.push_back(std::move(test_case));
  }
  return cases;
}

// Turns '+' into space, percent-decodes, encodes with the form set, then writes %20 back as '+'. A
// name with no '=' gets an empty value. For example "x=%7e&&d" gives "x=%7E&d=": the decoded '~'
// is re-encoded, the empty pair is dropped and "d" gains "=".
std::string serialize_search_params(std::string_view query) {
  const auto form_encode = [](std::string_view text) {
    std::string decoded(text);
    for (char& c : decoded) {
      if (c == '+') c = ' ';
    }
    const std::string encoded = percent_encode(percent_decode(decoded), EncodeSet::form_urlencoded);
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded.compare(i, 3, "%20") == 0) {
        out.push_back('+');
        i += 2;
      } else {
        out.push_back(encoded[i]);
      }
    }
    return out;
  };
  std::string out;
  std::size_t start = 0;
  // The <= test visits the empty piece after a trailing '&' (or an empty query), and the empty
  // check skips it. Setting start one past the end ends the loop.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t equals = pair.find('=');
      const std::string_view name = pair.substr(0, equals);
      const std::string_view value = equals == std::string_view::npos ? "" : pair.substr(equals + 1);
      if (!out.empty()) out.push_back('&');
      out += form_encode(name) + "=" + form_encode(value);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace ombrin::url::testing
