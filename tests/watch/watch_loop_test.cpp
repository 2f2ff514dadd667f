/*
 * Runs watch_board against a FakePlatform, a FakeWindow and a local BoardServer, swapping its key
 * source, port source, sleep, idle release and loop condition for lambdas through WatchSources.
 * LoopHarness feeds one scripted key per poll and logs key reads, port reads and sleeps, which
 * lets the tests check the order of steps inside a poll. Other tests check that failed polls
 * change nothing shown, that the last count outlives a daemon with no listener, and that a key
 * file rewritten during a sleep is picked up on the next poll through the real read_key and
 * daemon_port.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "board_server.h"
#include "daemon/launch.h"
#include "support/fake_platform.h"
#include "watch/watch_board.h"
#include "watch_fixtures.h"

namespace ombrin {
namespace {

using testing::BoardServer;
using testing::FakePlatform;
using testing::FakeWindow;
using testing::Notification;
using testing::Reply;
using testing::ScopedEnv;
using namespace std::chrono_literals;

// Drives the loop for a fixed number of polls with scripted keys, logging each step.
struct LoopHarness {
  FakePlatform platform;
  App app{platform};
  FakeWindow window{testing::main_window_settings()};
  BoardServer server;
  // Popped on every read_key call, so it needs an entry for each poll.
  std::deque<std::optional<std::string>> keys;  // one per poll
  std::vector<std::string> log;
  // One entry per idle_release call, holding the running flag it was given.
  std::vector<bool> releases;
  int polls = 0;

  // The lambdas capture the harness by reference; keep_polling answers true while polls++ < count,
  // so run(4) gives four polls, and the 4000 ms interval is the length logged for each sleep.
  void run(int count) {
    WatchSources sources{
        .read_key =
            [&] {
              log.push_back("key");
              auto key = keys.front();
              keys.pop_front();
              return key;
            },
        .daemon_port =
            [&] {
              log.push_back("port");
              return server.port();
            },
        .sleep =
            [&](std::chrono::milliseconds delay) { log.push_back("sleep " + std::to_string(delay.count())); },
        .idle_release = [&](App&, bool running) { releases.push_back(running); },
        .keep_polling = [&] { return polls++ < count; },
    };
    watch_board(app, window, sources, {.interval = 4000ms, .request_limit = 2000ms});
  }
};

// Each poll sleeps first, then reads the key, and reads the port only for a usable key: the
// missing and the empty key end their polls right after the read, so only "one" and "two" reach
// the server.
TEST(WatchLoop, SleepsFirstAndReadsKeyAndPortAfreshEveryPoll) {
  LoopHarness h;
  h.keys = {"one", std::nullopt, "", "two"};
  h.server.script({{.body = "[]"}, {.body = "[]"}});
  h.run(4);
  EXPECT_EQ(h.log, (std::vector<std::string>{"sleep 4000", "key", "port", "sleep 4000", "key", "sleep 4000",
                                             "key", "sleep 4000", "key", "port"}));
  const auto requests = h.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("x-quorvane-key"), "one");
  EXPECT_EQ(requests[1].header("x-quorvane-key"), "two");
}

TEST(WatchLoop, FailedPollsChangeNothing) {
  LoopHarness h;
  h.keys = {"k", "k", "k", "k", "k"};
  // The first board lists a running stream and the fifth lists none, which is why the idle release
  // sees true and then false.
  h.server.script({
      {.body = R"({"asks":[{"id":"a","title":"First"}],"streams":[{"id":"s","state":"running"}]})"},
      {.status = 401, .body = "[]"},
      {.body = "not json"},
      {.status = 503, .body = ""},
      {.body = R"({"asks":[{"id":"a","title":"First"},{"id":"b","title":"Second"}]})"},
  });
  h.run(5);
  EXPECT_EQ(h.server.requests().size(), 5u);
  // Only the two applied boards reach the idle release; the seen keys of the first survive the failures.
  EXPECT_EQ(h.releases, (std::vector<bool>{true, false}));
  // Ask a was seen on the first board, so only b is notified, and the title counts both asks.
  EXPECT_EQ(h.platform.notifications(), (std::vector<Notification>{{"A Stream needs you", "Second"}}));
  EXPECT_EQ(h.window.title(), "(2) Ombrin");
}

TEST(WatchLoop, KeepsTheLastCountWhileTheDaemonIsDown) {
  LoopHarness h;
  (void)h.platform.create_tray(testing::main_tray_settings());
  h.keys = {"k", "k"};
  h.server.script({{.body = R"({"asks":[{"id":"a"},{"id":"b"},{"id":"c"}]})"}});
  h.run(1);
  std::uint16_t dead_port;
  {
    BoardServer gone;
    dead_port = gone.port();
  }
  // The second run uses default settings and a no-op sleep, so its three polls against the dead
  // port run back to back and, applying no board, never call idle_release.
  WatchSources down{.read_key = [] { return std::optional<std::string>("k"); },
                    .daemon_port = [&] { return dead_port; },
                    .sleep = [](std::chrono::milliseconds) {},
                    .idle_release = [&](App&, bool running) { h.releases.push_back(running); },
                    .keep_polling = [n = 0]() mutable { return n++ < 3; }};
  watch_board(h.app, h.window, down);
  EXPECT_EQ(h.window.title(), "(3) Ombrin");
  EXPECT_EQ(h.platform.tray("main")->title(), "3");
  EXPECT_EQ(h.platform.tray("main")->tooltip(), "Ombrin: 3 need you");
  EXPECT_EQ(h.releases.size(), 1u);
}

TEST(WatchLoop, UsesAKeyRewrittenByTheDaemonFromTheNextPollOn) {
  testing::TempDir sandbox;
  FakePlatform platform;
  App app{platform};
  FakeWindow window{testing::main_window_settings()};
  BoardServer server;
  // The real read_key and daemon_port are pointed at a temporary home and the test server through
  // these two variables.
  ScopedEnv home("QUORVANE_HOME", sandbox.path().string());
  ScopedEnv port("QUORVANE_PORT", std::to_string(server.port()));

  // The key file as the daemon leaves it during each sleep; none means no file at all.
  std::deque<std::optional<std::string>> key_files = {"first\n", std::nullopt, "second\n"};
  WatchSources sources{
      .read_key = [] { return read_key(); },
      .daemon_port = [] { return daemon_port(); },
      .sleep =
          [&](std::chrono::milliseconds) {
            // Removing a missing file just returns false, so the first sleep works before any key
            // file exists.
            std::filesystem::remove(sandbox.path() / "key");
            if (auto text = key_files.front())
              std::ofstream(sandbox.path() / "key", std::ios::binary) << *text;
            key_files.pop_front();
          },
      .idle_release = {},
      .keep_polling = [&] { return !key_files.empty(); },
  };
  watch_board(app, window, sources);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("x-quorvane-key"), "first");
  EXPECT_EQ(requests[1].header("x-quorvane-key"), "second");
}

}  // namespace
}  // namespace ombrin
