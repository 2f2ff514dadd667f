// Compares the parser with a second implementation, Node's built-in WHATWG URL class, on a grid of
// addresses assembled from parts. Skipped when node is not installed.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "url/url.h"

namespace ombrin::url {
namespace {

namespace fs = std::filesystem;

// One address to resolve; the same input and base are sent to Node and to the parser, and the
// answers are matched by position in the grid.
struct Input {
  std::string input;
  std::optional<std::string> base;
};

// The parts stay clear of the few places where Node 20 knowingly differs from the current Standard
// (bidi checks, spaces ending an opaque path, relative input against an opaque base), which the unit
// tests pin down instead.
bool node_differs(const std::string& start, const std::string& authority, const std::string& tail) {
  // Node keeps a first file path segment such as "h:80" on "..", as if it were a drive letter.
  const bool file = start.starts_with("file") || start.starts_with("FILE");
  const bool letter_colon =
      authority.size() > 2 && std::isalpha(static_cast<unsigned char>(authority[0])) && authority[1] == ':';
  return file && letter_colon &&
         (tail.find("..") != std::string::npos || tail.find("%2e") != std::string::npos);
}

// Builds every start + authority + tail combination that node_differs does not drop, mixing valid,
// invalid, special, non-special, relative and scheme-relative forms.
std::vector<Input> grid() {
  const std::vector<std::string> starts = {"http://", "HTTPS://", "ws:",      "wss:\\\\", "ftp:/",
                                           "file://", "file:",    "FILE:///", "sc://",    "sc:",
                                           "web+x:/", "",         "//",       "\\"};
  const std::vector<std::string> authorities = {"example.com",
                                                "u:p@EXAMPLE.com:8080",
                                                "@h",
                                                "a:b:c@h:0",
                                                "h:80",
                                                "h:443",
                                                "h:21",
                                                "h:65535",
                                                "h:65536",
                                                "h:",
                                                "h:1x",
                                                "127.1",
                                                "0x7F.0.0.1",
                                                "0177.1",
                                                "4294967295",
                                                "1.2.3.4.",
                                                "1.2.3.4.5",
                                                "09.1",
                                                "[::1]",
                                                "[1:2::3]",
                                                "[::ffff:1.2.3.4]",
                                                "[1::2::3]",
                                                "[::1",
                                                "%61.com",
                                                "a%2Eb",
                                                "%00",
                                                "a%",
                                                "x_y~z",
                                                "a<b",
                                                "ü.com",
                                                "FASS.ß",
                                                "☃.net",
                                                "ｅｘａｍｐｌｅ。com",
                                                "\u00AD",
                                                "a\u00ADb",
                                                "xn--n3h",
                                                "xn--zz",
                                                "e\u0301.de",
                                                "\uFDD0",
                                                "localhost",
                                                "LOCALHOST",
                                                "C|",
                                                "C:",
                                                "",
                                                "a b"};
  const std::vector<std::string> tails = {
      "",         "/",      "/a/./b/../c", "/%2e%2E/d", "/C|/x",  "\\p\\q",   "/a b?c d#e f", "?q=\"'<>`",
      "#\"<>`{}", "/ü?ü#ü", "/{}^`|",      "//x/y",     "/..//z", "?%zz#%zz", "/a?b#c?d#e"};
  const std::vector<std::optional<std::string>> bases = {
      std::nullopt, "http://user@example.org:81/dir/file?q#f", "file:///C:/dir/file", "sc://host/dir/file"};
  std::vector<Input> inputs;
  std::size_t n = 0;
  for (const auto& start : starts) {
    for (const auto& authority : authorities) {
      for (const auto& tail : tails) {
        if (node_differs(start, authority, tail)) continue;
        // The base is not a fourth axis: a counter over kept inputs cycles through the four bases,
        // so each base gets about a quarter of the grid. Because n advances only for kept inputs,
        // dropping one shifts the base of every input after it.
        inputs.push_back({start + authority + tail, bases[n++ % bases.size()]});
      }
    }
  }
  return inputs;
}

std::string find_node() {
  // An empty or nonexistent configured path yields an empty string, which the test treats as
  // "skip".
  std::string node = OMBRIN_NODE_PROGRAM;
  if (!node.empty() && fs::exists(node)) return node;
  return {};
}

class NodeDifferentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Mixes the run's random seed with this fixture's address, so separate fixtures are unlikely
    // to share in.json and out.json.
    sandbox_ = fs::temp_directory_path() /
               ("ombrin-url-node-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::create_directories(sandbox_);
  }
  void TearDown() override {
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(sandbox_, ignored);
  }

  // Runs the reference script on the inputs; empty when node could not run.
  nlohmann::json run_node(const std::string& node, const std::vector<Input>& inputs) {
    // An array of {input, base} objects in grid order, with base null when there is none; the
    // reference script must answer with an array of the same length and order.
    nlohmann::json request = nlohmann::json::array();
    for (const auto& input : inputs) {
      request.push_back(
          {{"input", input.input}, {"base", input.base ? nlohmann::json(*input.base) : nullptr}});
    }
    const fs::path in = sandbox_ / "in.json";
    const fs::path out = sandbox_ / "out.json";
    std::ofstream(in) << request.dump();
    // Each path is single-quoted so spaces stay one shell word; the script reads the request on
    // stdin and its answer is redirected into out.json.
    const std::string command =
        "'" + node + "' '" + OMBRIN_URL_NODE_REFERENCE + "' < '" + in.string() + "' > '" + out.string() + "'";
    // Any nonzero status returns a null json, which the test reports as "node did not answer".
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream result(out);
    // Parsing without exceptions turns unreadable output into a discarded value; that is not an
    // array, so the ASSERT in the test catches it as well.
    return nlohmann::json::parse(result, nullptr, false);
  }

  fs::path sandbox_;
};

TEST_F(NodeDifferentialTest, GridOfAddressesMatchesNode) {
  const std::string node = find_node();
  if (node.empty()) GTEST_SKIP() << "node is not installed";
  const std::vector<Input> inputs = grid();
  const nlohmann::json expected = run_node(node, inputs);
  ASSERT_TRUE(expected.is_array()) << "node did not answer";
  ASSERT_EQ(expected.size(), inputs.size());

  int mismatches = 0;
  // Stops after 20 mismatches to keep the report readable. Each input adds at most one, thanks to
  // the continue and break statements below.
  for (std::size_t i = 0; i < inputs.size() && mismatches < 20; ++i) {
    const Input& input = inputs[i];
    const auto parsed = input.base ? parse(input.input, *input.base) : parse(input.input);
    const nlohmann::json& want = expected[i];
    const std::string where = "<" + input.input + "> against <" + input.base.value_or("no base") + ">";
    // A "failure" key means Node rejected the input; only agreement on rejecting is checked, not
    // the wording of the reason.
    if (want.contains("failure")) {
      if (parsed) {
        ADD_FAILURE() << where << ": node fails, parser gives " << parsed->href();
        ++mismatches;
      }
      continue;
    }
    if (!parsed) {
      ADD_FAILURE() << where << ": parser fails (" << parsed.error() << "), node gives " << want.at("href");
      ++mismatches;
      continue;
    }
    // Fields are compared in this order, and only the first that differs is reported. want.at
    // throws if Node's answer lacks a key, which gtest reports as an error in the test.
    const std::pair<const char*, std::string> got[] = {
        {"href", parsed->href()},         {"origin", parsed->origin()},     {"protocol", parsed->protocol()},
        {"username", parsed->username()}, {"password", parsed->password()}, {"host", parsed->host()},
        {"hostname", parsed->hostname()}, {"port", parsed->port()},         {"pathname", parsed->pathname()},
        {"search", parsed->search()},     {"hash", parsed->hash()}};
    for (const auto& [key, value] : got) {
      if (value != want.at(key).get<std::string>()) {
        ADD_FAILURE() << where << ": " << key << " is " << value << ", node gives " << want.at(key);
        ++mismatches;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace ombrin::url
