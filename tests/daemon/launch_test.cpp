#include "daemon/launch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>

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

struct PortCase {
  std::optional<std::string> value;
  std::uint16_t port;
};

TEST(DaemonPort, ParsesOnlyPlainDecimalPorts) {
  const std::vector<PortCase> cases = {
      {std::nullopt, 7420},
      {"", 7420},
      {" 7421", 7420},
      {"7421 ", 7420},
      {"-1", 7420},
      {"+", 7420},
      {"-", 7420},
      {"++7421", 7420},
      {"70000", 7420},
      {"65536", 7420},
      {"abc", 7420},
      {"74a1", 7420},
      {"99999999999999999999", 7420},
      {"+7421", 7421},
      {"0", 0},
      {"65535", 65535},
      {"007421", 7421},
      {"7421", 7421},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_daemon_port(c.value ? std::optional<std::string_view>(*c.value) : std::nullopt), c.port)
        << "QUORVANE_PORT=" << c.value.value_or("(unset)");
  }
}

TEST_F(DaemonTest, DaemonPortReadsTheEnvironmentEachTime) {
  env.set("QUORVANE_PORT", "+7421");
  EXPECT_EQ(daemon_port(), 7421);
  env.unset("QUORVANE_PORT");
  EXPECT_EQ(daemon_port(), 7420);
}

// ---- key

TEST_F(DaemonTest, KeyIsTheTrimmedFileText) {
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
    fs::remove(home / "key", ignored);
    if (text) write_file(home / "key", *text);
    EXPECT_EQ(read_key(), key) << "file: " << text.value_or("(none)");
  }
}

// ---- program search

TEST(ResolveProgram, APathIsUsedAsGiven) {
  DaemonCommand command;
  command.program = "/nowhere/node";
  EXPECT_EQ(resolve_program(command), fs::path("/nowhere/node"));
}

}  // namespace
}  // namespace ombrin
