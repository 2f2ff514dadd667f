// The page's update_status answer.
#include "update/status.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace ombrin {
namespace {

// Keys come out in a fixed order: current, canUpdate, available, notes, whenIdle, installing,
// error. The error value comes from the second argument, and the manual-check phase never appears
// in the output.
TEST(StatusJson, NamesEverySeenFieldInOrder) {
  struct Case {
    const char* name;
    UpdateStatus status;
    std::string expected;
    std::optional<std::string> error = std::nullopt;
  };
  const Case cases[] = {
      {"nothing found",
       {"2.0.0", false, std::nullopt, std::nullopt, false, false, std::nullopt, ManualCheck::none},
       R"({"current":"2.0.0","canUpdate":false,"available":null,"notes":null,"whenIdle":false,)"
       R"("installing":false,"error":null})"},
      {"everything set",
       {"2.0.0", true, "2.1.0", "Line one\nand \"two\"", true, true, std::nullopt, ManualCheck::none},
       R"({"current":"2.0.0","canUpdate":true,"available":"2.1.0","notes":"Line one\nand \"two\"",)"
       R"("whenIdle":true,"installing":true,"error":"Could not check for updates: offline"})",
       "Could not check for updates: offline"},
      {"a release without notes",
       {"2.0.0", true, "2.1.0", std::nullopt, false, false, std::nullopt, ManualCheck::checking},
       R"({"current":"2.0.0","canUpdate":true,"available":"2.1.0","notes":null,"whenIdle":false,)"
       R"("installing":false,"error":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(status_json(c.status, c.error), c.expected);
  }
}

// Invalid bytes, including a sequence cut off at the end, become U+FFFD, while a valid "é" is
// kept.
TEST(StatusJson, TextsThatAreNotUtf8AreRepaired) {
  const std::string replacement = "\xEF\xBF\xBD";  // U+FFFD
  UpdateStatus status;
  status.current = "1.0\xFF";
  status.available = "2.0\xC3";
  status.notes = "caf\xC3\xA9 \x80!";
  // The length of 5 keeps the embedded NUL, which a plain C string would cut off.
  const auto answer = nlohmann::json::parse(status_json(status, std::string("nul\0\xFE", 5)));
  EXPECT_EQ(answer["current"], "1.0" + replacement);
  EXPECT_EQ(answer["available"], "2.0" + replacement);
  EXPECT_EQ(answer["notes"], "caf\xC3\xA9 " + replacement + "!");
  // The NUL survives and only the 0xFE byte is replaced.
  EXPECT_EQ(answer["error"], std::string("nul\0", 4) + replacement);
}

}  // namespace
}  // namespace ombrin
