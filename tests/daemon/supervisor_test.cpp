// Readiness, the opening sequence, stop and restart, as the supervisor answers them; the scripts it runs
// are Node.js fixtures written into each test's own installed root.

#include "daemon/supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "supervisor_fixture.h"

namespace ombrin {
namespace {

using testing::eventually;
using testing::kTestVersion;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// ---- readiness

TEST_F(SupervisorTest, WaitGivesUpNamingTheLog) {
  auto nothing = supervisor().wait_until_ready();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), not_up());

  // Listening without a key is not ready either.
  testing::Listener listener;
  use_port(listener.port());
  write_key("  \n");
  auto keyless = supervisor().wait_until_ready();
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), not_up());
}

TEST_F(SupervisorTest, ReadyDaemonAnswersItsPageWithTheKeyEncoded) {
  testing::Listener listener;
  use_port(listener.port());
  for (const auto& [key, encoded] :
       {std::pair{"k3y\n", "k3y"}, std::pair{"a b\"c<d>e`f#g%20\n", "a%20b%22c%3Cd%3Ee%60f#g%20"}}) {
    write_key(key);
    auto ready = supervisor().wait_until_ready();
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(*ready, page(encoded));
  }
}

TEST_F(SupervisorTest, KeyThatAppearsLateIsWaitedFor) {
  testing::Listener listener;
  use_port(listener.port());
  std::thread writer([&] {
    // A second probe means the supervisor has already looked once and found no key.
    EXPECT_TRUE(eventually([&] { return listener.probes_seen() >= 2; }));
    write_key("late");
  });
  auto ready = supervisor(kPatient).wait_until_ready();
  writer.join();
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(*ready, page("late"));
}

// ---- opening sequence

TEST_F(SupervisorTest, ListeningDaemonIsAdoptedWithoutALaunch) {
  // No "main" script exists, so a launch would fail.
  testing::Listener listener;
  use_port(listener.port());
  write_key("adopted");

  auto opened = supervisor().open();

  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, page("adopted"));
  EXPECT_FALSE(fs::exists(home / "daemon.log"));
}

TEST_F(SupervisorTest, FailedLaunchAnswersItsReason) {
  auto opened = supervisor().open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), missing("main"));
}

TEST_F(ScriptTest, LaunchedDaemonOpensOnceReady) {
  script("main", read_file(fs::path(OMBRIN_SOURCE_DIR) / "tests/daemon/fixtures/serve_key.mjs"));

  auto opened = supervisor(kPatient).open();

  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, page("fresh-key"));
  EXPECT_TRUE(eventually([&] { return read_file(home / "daemon.log").starts_with("listening on"); }));
}

TEST_F(ScriptTest, DaemonThatDiesAnswersWhereItsOutputIs) {
  script("main", "console.error('crashed at start'); process.exit(1);\n");

  auto opened = supervisor().open();

  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), not_up());
  EXPECT_TRUE(eventually([&] { return read_file(home / "daemon.log") == "crashed at start\n"; }));
}

// ---- stop

TEST_F(ScriptTest, StopReportsWhatTheScriptSaid) {
  struct Case {
    const char* source;
    std::optional<std::string> failure;
  };
  const std::vector<Case> cases = {
      {"process.exit(0);", std::nullopt},
      {"console.log('stopping anyway'); process.exit(0);", std::nullopt},
      {"process.exit(1);", "The daemon did not stop."},
      {"process.stdout.write(' \\n'); process.stderr.write('\\t'); process.exit(1);",
       "The daemon did not stop."},
      {"process.stdout.write('  still running\\n'); process.stderr.write('pid 42\\n\\n'); process.exit(2);",
       "still running\npid 42"},
      {"process.stdout.write(Buffer.from([0x6f, 0x6b, 0xff, 0x21])); process.exit(1);", "ok\xEF\xBF\xBD!"},
      {"process.kill(process.pid, 'SIGKILL');", "The daemon did not stop."},
  };
  for (const auto& c : cases) {
    script("stop", c.source);
    const Status stopped = supervisor().stop();
    if (c.failure) {
      ASSERT_FALSE(stopped) << c.source;
      EXPECT_EQ(stopped.error(), *c.failure) << c.source;
    } else {
      EXPECT_TRUE(stopped) << c.source << ": " << stopped.error();
    }
  }
}

TEST_F(ScriptTest, ChattyStopScriptCannotStallUs) {
  // Each output far beyond a pipe's buffer, the second one written first.
  script("stop",
         "process.stderr.write('e'.repeat(1 << 20)); process.stdout.write('o'.repeat(1 << 20)); "
         "process.exitCode = 1;");
  const Status stopped = supervisor().stop();
  ASSERT_FALSE(stopped);
  const std::string expected = std::string(1 << 20, 'o') + std::string(1 << 20, 'e');
  EXPECT_TRUE(stopped.error() == expected)
      << "got " << stopped.error().size() << " bytes, "
      << std::count(stopped.error().begin(), stopped.error().end(), 'o') << " of them from standard output";
}

// The message of a failed operation; none when it succeeded.
std::optional<std::string> failure(const Status& status) {
  if (status) return std::nullopt;
  return status.error();
}

TEST_F(SupervisorTest, ScriptsThatCannotRunSayWhy) {
  // A script that is missing is named; a Node.js that is missing gives the system's text.
  EXPECT_EQ(failure(supervisor().stop()), missing("stop"));
  EXPECT_EQ(failure(supervisor().restart()), missing("restart"));
  script("stop", "");
  script("restart", "");
  node = temp.path() / "no-such-node";
  EXPECT_EQ(failure(supervisor().stop()), "Could not stop the daemon: " + testing::missing_program_text());
  EXPECT_EQ(failure(supervisor().restart()),
            "Could not restart the daemon: " + testing::missing_program_text());
}

// ---- restart

struct RestartCase {
  const char* name;
  std::optional<std::string> source;  // none: no restart script at all
  bool listening;
  bool key;
  // What restart() fails with ("{missing}": the missing script's text); none when it succeeds.
  std::optional<std::string> failure;
  // After a successful restart: whether the daemon is ready again, with the key it wrote.
  bool ready;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class Restart : public ScriptTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(Restart, AnswersWhetherANewDaemonListens) {
  const auto& c = GetParam();
  if (c.source) script("restart", *c.source);
  std::optional<testing::Listener> listener;
  if (c.listening) {
    listener.emplace();
    use_port(listener->port());
  }
  if (c.key) write_key("after-restart");

  const Status restarted = supervisor().restart();

  if (c.failure) {
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error(), *c.failure == "{missing}" ? missing("restart") : *c.failure);
    return;
  }
  ASSERT_TRUE(restarted) << restarted.error();
  // What the application asks next, to reopen the page.
  auto ready = supervisor().wait_until_ready();
  if (c.ready) {
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(*ready, page("after-restart"));
  } else {
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), not_up());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Restart,
    ::testing::Values(
        RestartCase{"ReadyDaemonIsReadyAgain", "process.exit(0);", true, true, std::nullopt, true},
        RestartCase{"NothingListensAfterASilentScript", "process.exit(0);", false, true,
                    "The daemon did not come back.", false},
        RestartCase{"NothingListensAfterAChattyScript", "console.log(' restarted \\n'); process.exit(0);",
                    false, true, "restarted", false},
        RestartCase{"FailedScriptEvenWithAListener", "console.error('port in use'); process.exit(3);", true,
                    true, "port in use", false},
        RestartCase{"MissingScript", std::nullopt, true, true, "{missing}", false},
        RestartCase{"NoKeyAfterRestart", "process.exit(0);", true, false, std::nullopt, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ombrin
