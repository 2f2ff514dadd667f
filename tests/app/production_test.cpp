// The application as it ships: the board it asks for goes to the daemon the settings name.

#include "app/production.h"

#include <gtest/gtest.h>

#include "support/board_server.h"
#include "support/file_text.h"
#include "support/temp_dir.h"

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

// A release that went in or was withdrawn leaves nothing behind in the user's cache.
TEST(Production, DiscardingTheDownloadEmptiesTheCacheFolder) {
  testing::TempDir dir;
  Settings settings = read_settings({"HOME=/home/ada"}, "/");
  settings.update_cache = dir / "update";
  testing::write_file(settings.update_cache / "release.part", "half a release");
  testing::write_file(settings.update_cache / "release.json",
                      R"({"url":"https://example.test/r","size":28,"validator":"\"e\""})");
  Workers workers;
  const AppOptions options = production_options(settings, false, {}, workers);
  ASSERT_TRUE(options.updater_services.discard_download);
  options.updater_services.discard_download();
  EXPECT_TRUE(std::filesystem::is_empty(settings.update_cache));
}

}  // namespace
}  // namespace ombrin
