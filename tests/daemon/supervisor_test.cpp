// The supervisor: readiness, the daemon's health over time, restarts of a daemon that crashed, and stop
// and restart through the scripts, which are Node.js fixtures written into each test's own installed root.

#include "daemon/supervisor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "supervisor_fixture.h"

namespace ombrin {
namespace {

using ::testing::Contains;
using testing::eventually;
using ::testing::Not;
using Kind = DaemonProblem::Kind;

// ---- readiness

TEST_F(SupervisorTest, AListenerWithoutAKeyIsNotReadyAndTheWaitNamesTheLog) {
  testing::Listener listener;
  use_port(listener.port());
  write_key("  \n");
  auto& daemon = supervisor();
  auto started = daemon.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), not_up());
  EXPECT_EQ(daemon.health(),
            (DaemonHealth{.state = DaemonState::stopped, .cause = DownCause::problem, .problem = not_up()}));
}

TEST_F(SupervisorTest, ReadyDaemonAnswersItsPageWithTheKeyEncoded) {
  testing::Listener listener;
  use_port(listener.port());
  for (const auto& [key, encoded] :
       {std::pair{"k3y\n", "k3y"}, std::pair{"a b\"c<d>e`f#g%20\n", "a%20b%22c%3Cd%3Ee%60f#g%20"}}) {
    write_key(key);
    auto& daemon = supervisor();
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(daemon.health(), (DaemonHealth{.state = DaemonState::ready, .page = page(encoded)}));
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
  auto& daemon = supervisor(kPatient);
  const auto started = daemon.start();
  writer.join();
  ASSERT_TRUE(started);
  EXPECT_EQ(daemon.health().page, page("late"));
}

TEST_F(SupervisorTest, ListeningDaemonIsAdoptedWithoutALaunch) {
  // No "main" script exists, so a launch would fail.
  testing::Listener listener;
  use_port(listener.port());
  write_key("adopted");
  auto& daemon = supervisor();
  ASSERT_TRUE(daemon.start());
  EXPECT_EQ(daemon.health().page, page("adopted"));
  EXPECT_FALSE(fs::exists(home / "daemon.log"));
}

TEST_F(SupervisorTest, FailedLaunchAnswersItsReason) {
  auto& daemon = supervisor();
  auto started = daemon.start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), missing("main"));
  EXPECT_EQ(
      daemon.health(),
      (DaemonHealth{.state = DaemonState::stopped, .cause = DownCause::problem, .problem = missing("main")}));
}

TEST_F(ScriptTest, LaunchedDaemonOpensOnceReady) {
  script("main", read_file(kServeKey));
  auto& daemon = supervisor(kPatient);
  ASSERT_TRUE(daemon.start());
  EXPECT_EQ(daemon.health().page, page("fresh-key"));
  // Starting is where every supervisor begins.
  EXPECT_THAT(states(), ::testing::ElementsAre(DaemonState::ready));
  EXPECT_TRUE(eventually([&] { return read_file(home / "daemon.log").starts_with("listening on"); }));
}

// ---- the daemon over time

TEST_F(SupervisorTest, PollsTellWhetherTheDaemonAnswersAndADaemonThatComesBackIsTakenUp) {
  auto listener = std::make_unique<testing::Listener>();
  use_port(listener->port());
  write_key("first");
  auto& daemon = supervisor();
  run(daemon);
  ASSERT_TRUE(told_eventually([&](const DaemonHealth& h) { return h.page == page("first"); }));

  // One lost poll is no outage; two are.
  answer_polls(PollAnswer::no_answer);
  ASSERT_TRUE(told_eventually([](const DaemonHealth& h) { return is(h, DaemonState::not_answering); }));
  answer_polls(PollAnswer::board);
  ASSERT_TRUE(eventually([&] { return daemon.health().state == DaemonState::ready; }));

  // An adopted daemon whose port closes has gone.
  answer_polls(PollAnswer::no_listener);
  ASSERT_TRUE(told_eventually(
      [](const DaemonHealth& h) { return is(h, DaemonState::stopped, DownCause::vanished); }));

  // Whoever starts it again, with whatever key, it is taken up at the next poll.
  write_key("second");
  answer_polls(PollAnswer::board);
  ASSERT_TRUE(eventually([&] { return daemon.health().page == page("second"); }));
  EXPECT_EQ(daemon.health().state, DaemonState::ready);
  EXPECT_EQ(keys_polled().back(), "second");
}

TEST_F(SupervisorTest, ARunningDaemonWithANewKeyGetsItsPageOpenedAgain) {
  testing::Listener listener;
  use_port(listener.port());
  write_key("old");
  auto& daemon = supervisor();
  run(daemon);
  ASSERT_TRUE(told_eventually([&](const DaemonHealth& h) { return h.page == page("old"); }));
  write_key("new");
  ASSERT_TRUE(told_eventually([&](const DaemonHealth& h) { return h.page == page("new"); }));
  // It never went: no outage in between.
  EXPECT_THAT(states(), Not(Contains(DaemonState::stopped)));
}

TEST_F(ScriptTest, ADaemonThatKeepsCrashingIsGivenUpOnAndTheUserCanStartItAgain) {
  script("main", "console.error('crashed at start'); process.exit(1);\n");
  auto& daemon = supervisor(kPatient);
  run(daemon);
  ASSERT_TRUE(told_eventually(
      [](const DaemonHealth& h) { return is(h, DaemonState::stopped, DownCause::keeps_crashing); }));
  // The first start, then the three restarts the allowance gives, each after twice the wait before.
  std::vector<milliseconds> waits;
  for (const auto& health : healths())
    if (health.cause == DownCause::crashed) waits.push_back(health.retry_in);
  EXPECT_THAT(waits, ::testing::ElementsAre(milliseconds(20), milliseconds(40), milliseconds(80)));
  std::string launches;
  for (int i = 0; i < 4; ++i) launches += "crashed at start\n";
  EXPECT_EQ(read_file(home / "daemon.log"), launches);

  script("main", read_file(kServeKey));
  ASSERT_TRUE(daemon.start());
  EXPECT_EQ(daemon.health().state, DaemonState::ready);
}

// ---- stop

TEST_F(ScriptTest, StopReportsWhatTheScriptSaid) {
  struct Case {
    const char* source;
    std::optional<std::string> said;  // none: the stop succeeds
  };
  const std::vector<Case> cases = {
      {"process.exit(0);", std::nullopt},
      {"console.log('stopping anyway'); process.exit(0);", std::nullopt},
      {"process.exit(1);", ""},
      {"process.stdout.write(' \\n'); process.stderr.write('\\t'); process.exit(1);", ""},
      {"process.stdout.write('  still running\\n'); process.stderr.write('pid 42\\n\\n'); process.exit(2);",
       "still running\npid 42"},
      {"process.stdout.write(Buffer.from([0x6f, 0x6b, 0xff, 0x21])); process.exit(1);", "ok\xEF\xBF\xBD!"},
      {"process.kill(process.pid, 'SIGKILL');", ""},
  };
  for (const auto& c : cases) {
    script("stop", c.source);
    const auto stopped = supervisor().stop();
    if (c.said) {
      ASSERT_FALSE(stopped) << c.source;
      EXPECT_EQ(stopped.error(), (DaemonProblem{.kind = Kind::script_failed, .text = *c.said})) << c.source;
    } else {
      EXPECT_TRUE(stopped) << c.source;
    }
  }
}

TEST_F(ScriptTest, ChattyStopScriptCannotStallUs) {
  // Each output far beyond a pipe's buffer, the second one written first.
  script("stop",
         "process.stderr.write('e'.repeat(1 << 20)); process.stdout.write('o'.repeat(1 << 20)); "
         "process.exitCode = 1;");
  const auto stopped = supervisor().stop();
  ASSERT_FALSE(stopped);
  const std::string expected = std::string(1 << 20, 'o') + std::string(1 << 20, 'e');
  EXPECT_TRUE(stopped.error().text == expected) << "got " << stopped.error().text.size() << " bytes";
}

TEST_F(SupervisorTest, ScriptsThatCannotRunSayWhy) {
  // A script that is missing is named; a Node.js that is missing gives the system's text.
  testing::Listener listener;
  use_port(listener.port());
  EXPECT_EQ(supervisor().stop().error(), missing("stop"));
  EXPECT_EQ(supervisor().restart().error(), missing("restart"));
  script("stop", "");
  script("restart", "");
  node = temp.path() / "no-such-node";
  const DaemonProblem not_run{.kind = Kind::script_not_run, .text = testing::missing_program_text()};
  EXPECT_EQ(supervisor().stop().error(), not_run);
  EXPECT_EQ(supervisor().restart().error(), not_run);
}

// ---- restart

struct RestartCase {
  const char* name;
  std::optional<std::string> source;  // none: no restart script at all
  bool key;
  // What restart() fails with; none when it succeeds.
  std::optional<DaemonProblem> failure;
};

void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class Restart : public ScriptTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(Restart, AnswersWhetherTheNewDaemonIsReady) {
  const auto& c = GetParam();
  if (c.source) script("restart", *c.source);
  testing::Listener listener;
  use_port(listener.port());
  if (c.key) write_key("after-restart");
  auto& daemon = supervisor();

  const auto restarted = daemon.restart();

  if (!c.failure) {
    ASSERT_TRUE(restarted);
    EXPECT_EQ(daemon.health(), (DaemonHealth{.state = DaemonState::ready, .page = page("after-restart")}));
    return;
  }
  ASSERT_FALSE(restarted);
  EXPECT_EQ(restarted.error(), c.failure->kind == Kind::script_missing ? missing("restart")
                               : c.failure->kind == Kind::not_up       ? not_up()
                                                                       : *c.failure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Restart,
    ::testing::Values(
        RestartCase{"ReadyDaemonIsReadyAgain", "process.exit(0);", true, std::nullopt},
        RestartCase{"FailedScriptSaysWhy", "console.error('port in use'); process.exit(3);", true,
                    DaemonProblem{.kind = Kind::script_failed, .text = "port in use"}},
        RestartCase{"MissingScript", std::nullopt, true, DaemonProblem{.kind = Kind::script_missing}},
        RestartCase{"NoKeyAfterRestart", "process.exit(0);", false, DaemonProblem{.kind = Kind::not_up}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(ScriptTest, ARestartThatLeavesNothingListeningSaysWhatTheScriptSaid) {
  script("main", read_file(kServeKey));
  const std::string end_daemon =
      "import fs from 'node:fs'; process.kill(Number(fs.readFileSync(process.env.QUORVANE_HOME + "
      "'/daemon.pid', "
      "'utf8')), 'SIGKILL'); await new Promise((done) => setTimeout(done, 200));\n";
  for (const auto& [said, text] :
       {std::pair{"", ""}, std::pair{"console.log(' restarted \\n');", "restarted"}}) {
    SCOPED_TRACE(said);
    auto& daemon = supervisor(kPatient);
    ASSERT_TRUE(daemon.start());
    script("restart", end_daemon + said);
    const auto restarted = daemon.restart();
    ASSERT_FALSE(restarted);
    EXPECT_EQ(restarted.error(), (DaemonProblem{.kind = Kind::script_failed, .text = text}));
    // What is there now: nothing, and nothing that Ombrin started again on its own, since it asked.
    EXPECT_EQ(daemon.health().state, DaemonState::stopped);
  }
}

// ---- the restart allowance

TEST(RestartPolicy, WaitsTwiceAsLongEachTimeThenGivesUpUntilTheWindowHasPassed) {
  using std::chrono::minutes;
  using std::chrono::seconds;
  RestartPolicy policy;
  const auto start = RestartPolicy::Clock::time_point() + std::chrono::hours(1);
  std::vector<std::optional<milliseconds>> delays;
  for (int crash = 0; crash < 6; ++crash) delays.push_back(policy.after_crash(start + seconds(crash)));
  EXPECT_THAT(delays, ::testing::ElementsAre(seconds(1), seconds(2), seconds(4), seconds(8), seconds(16),
                                             std::nullopt));
  // Ten minutes after the first restart, one restart is allowed again.
  EXPECT_EQ(policy.after_crash(start + minutes(10) - seconds(1)), std::nullopt);
  EXPECT_EQ(policy.after_crash(start + minutes(10)), seconds(16));
  EXPECT_EQ(policy.after_crash(start + minutes(10) + milliseconds(500)), std::nullopt);
  // The user started it: the whole allowance again.
  policy.reset();
  EXPECT_EQ(policy.after_crash(start + minutes(11)), seconds(1));
}

}  // namespace
}  // namespace ombrin
