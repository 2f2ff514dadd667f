/*
 * Checks the parts of daemon start-up that hold on every platform: which QUORVANE_PORT strings
 * parse to a port, how read_key trims the key file's text, and that resolve_program leaves a
 * program given as a path untouched.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "daemon/process.h"
#include "daemon/site.h"
#include "daemon_sandbox.h"

namespace ombrin {
namespace {

using ::testing::Contains;
using testing::DaemonTest;
using ::testing::ElementsAre;
using testing::kTestVersion;
using ::testing::Not;
using testing::read_file;
using ::testing::StartsWith;
using testing::write_file;
namespace fs = std::filesystem;

// ---- port

TEST(DaemonPort, ParsesOnlyPlainDecimalPorts) {
  // Digits only, with at most one leading '+', in 0 to 65535; leading zeros are allowed. For
  // example "007421" gives 7421 and "65536" gives none, while spaces, a bare sign, a minus and an
  // overflowing string are all rejected.
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"", std::nullopt},       {" 7421", std::nullopt},
      {"7421 ", std::nullopt},  {"-1", std::nullopt},
      {"+", std::nullopt},      {"-", std::nullopt},
      {"++7421", std::nullopt}, {"70000", std::nullopt},
      {"65536", std::nullopt},  {"abc", std::nullopt},
      {"74a1", std::nullopt},   {"99999999999999999999", std::nullopt},
      {"+7421", 7421},          {"0", 0},
      {"65535", 65535},         {"007421", 7421},
      {"7421", 7421},
  };
  // The streamed text shows which value failed.
  for (const auto& [value, port] : cases)
    EXPECT_EQ(parse_daemon_port(value), port) << "QUORVANE_PORT=" << value;
}

// ---- key

TEST_F(DaemonTest, KeyIsTheTrimmedFileText) {
  // Surrounding whitespace is trimmed; a missing, empty or whitespace-only file is no key, and so
  // is the last case's text.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {" \n\t \r\n", std::nullopt},
      {"  k3y-abc \n", "k3y-abc"},
      {"\xC2\xA0inner space\xE3\x80\x80", "inner space"},
      {"key\xFF", std::nullopt},
  };
  for (const auto& [text, key] : cases) {
    std::error_code ignored;
    // The previous case's file is removed so the nullopt case really finds none.
    fs::remove(home / "key", ignored);
    if (text) write_file(home / "key", *text);
    EXPECT_EQ(read_key(site()), key) << "file: " << text.value_or("(none)");
  }
}

// ---- program search

TEST(ResolveProgram, APathIsUsedAsGiven) {
  DaemonCommand command;
  // A program containing a slash is returned as given, without checking that it exists.
  command.program = "/nowhere/node";
  EXPECT_EQ(resolve_program(command), fs::path("/nowhere/node"));
}

}  // namespace
}  // namespace ombrin
