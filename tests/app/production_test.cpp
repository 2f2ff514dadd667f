// The application as it ships: the board it asks for goes to the daemon the settings name.

#include "app/production.h"

#include <gtest/gtest.h>

#include "support/board_server.h"

namespace ombrin {
namespace {

using testing::BoardServer;

TEST(Production, TheBoardIsAskedOfThePortWithTheKey) {
  BoardServer server;
  server.script({{.body = R"({"asks":[{"id":"a"}]})"}});
  Workers workers;
  const AppOptions options = production_options(read_settings({"HOME=/home/ada"}, "/"), false, {}, workers);
  const auto board = options.fetch_board(server.port(), "secret");
  ASSERT_TRUE(board.has_value());
  EXPECT_EQ(board->ask_count(), 1u);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("x-quorvane-key"), "secret");
}

}  // namespace
}  // namespace ombrin
