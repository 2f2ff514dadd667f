// The application as it ships: what its collaborators read from the environment.

#include "app/production.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/board_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ombrin {
namespace {

using testing::BoardServer;

TEST(Production, BoardSourceTakesTheKeyFileAndPortFromTheEnvironment) {
  struct Case {
    std::string name;
    std::optional<std::string> key_file;  // nothing: no file
    std::optional<std::string> sent;      // nothing: no request
  };
  const std::vector<Case> cases = {
      {"trailing_line_break", "secret\n", "secret"},   {"surrounding_white_space", "\r\n\t key \r\n", "key"},
      {"white_space_only", " \n\t\r\n", std::nullopt}, {"empty", "", std::nullopt},
      {"missing", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir home;
    BoardServer server;
    testing::ScopedEnv home_env("QUORVANE_HOME", home.path().string());
    testing::ScopedEnv port_env("QUORVANE_PORT", std::to_string(server.port()));
    if (c.key_file) std::ofstream(home.path() / "key", std::ios::binary) << *c.key_file;

    EXPECT_EQ(production_options(false).board_source().has_value(), c.sent.has_value());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(requests[0].header("x-quorvane-key"), *c.sent);
    }
  }
}

}  // namespace
}  // namespace ombrin
