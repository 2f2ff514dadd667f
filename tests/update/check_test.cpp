// Checks, the update loop and the tray's manual check, with the feed and the clock scripted.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "updater_harness.h"

namespace ombrin::testing {
namespace {

using namespace std::chrono_literals;

UpdateNotice ready(const std::string& version) {
  return {.kind = UpdateNotice::Kind::release_ready, .version = version};
}

UpdateProblem check_failed(const std::string& cause) {
  return {.kind = UpdateProblem::Kind::check_failed, .cause = cause};
}

std::vector<ManualCheck> phases(const std::vector<Change>& changes) {
  std::vector<ManualCheck> phases;
  for (const auto& change : changes) phases.push_back(change.status.manual_check);
  return phases;
}

TEST(Check, OutcomesLandInTheStatus) {
  Harness h;
  // A failure sets the error and leaves nothing pending.
  h.feed(fail("Could not fetch a valid release JSON from the remote"));
  EXPECT_FALSE(h.updater().check());
  EXPECT_EQ(h.status().error, check_failed("Could not fetch a valid release JSON from the remote"));
  EXPECT_EQ(h.status().available, std::nullopt);

  // No newer release clears the error.
  h.feed(std::nullopt);
  EXPECT_FALSE(h.updater().check());
  EXPECT_EQ(h.status().error, std::nullopt);

  // A release found with nothing pending is stored and announced once.
  h.feed(fail("boom"));
  EXPECT_FALSE(h.updater().check());
  h.feed(std::optional(release("1.5.0")));
  EXPECT_TRUE(h.updater().check());
  EXPECT_EQ(h.status().available, "1.5.0");
  EXPECT_EQ(h.status().error, std::nullopt);
  EXPECT_EQ(h.notices(), std::vector{ready("1.5.0")});

  // A newer one replaces it silently.
  h.feed(std::optional(release("1.6.0")));
  EXPECT_TRUE(h.updater().check());
  EXPECT_EQ(h.status().available, "1.6.0");
  EXPECT_EQ(h.status().notes, "notes for 1.6.0");
  EXPECT_EQ(h.notices().size(), 1u);

  // A failure keeps it on offer; a check that finds nothing means the feed withdrew it.
  h.feed(fail("Connection refused"));
  EXPECT_TRUE(h.updater().check());
  EXPECT_EQ(h.status().available, "1.6.0");
  EXPECT_EQ(h.status().error, check_failed("Connection refused"));
  ASSERT_TRUE(h.updater().request_install(true));
  h.feed(std::nullopt);
  EXPECT_FALSE(h.updater().check());
  EXPECT_EQ(h.status().available, std::nullopt);
  EXPECT_FALSE(h.status().when_idle) << "nothing is left to install once Streams are idle";
  EXPECT_EQ(h.status().error, std::nullopt);
  EXPECT_EQ(h.count("discard"), 1) << "what was downloaded of it goes too";
  EXPECT_EQ(h.notices().size(), 1u);
  h.updater().idle_release(false);
  EXPECT_EQ(h.threads.started(), 0);

  // Found again, it is announced again.
  h.feed(std::optional(release("1.6.0")));
  EXPECT_TRUE(h.updater().check());
  EXPECT_EQ(h.notices().size(), 2u);
}

TEST(Check, EveryCheckTellsTheListenerOnce) {
  const std::pair<const char*, FeedOutcome> cases[] = {
      {"nothing newer", std::nullopt},
      {"a failure", fail("offline")},
      {"a release", std::optional(release("2.0.0"))},
  };
  for (const auto& [name, outcome] : cases) {
    SCOPED_TRACE(name);
    Harness h;
    h.feed(outcome);
    (void)h.updater().check();
    const auto changes = h.changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].status, h.status());
    EXPECT_EQ(changes[0].status.current, kCurrentVersion);
    EXPECT_TRUE(changes[0].status.can_update);
  }
}

TEST(Check, OverlappingChecksAnnounceAReleaseOnce) {
  Harness h;
  for (int i = 0; i < 8; ++i) h.feed(std::optional(release("2.0.0")));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&h] { (void)h.updater().check(); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(h.notices(), std::vector{ready("2.0.0")});
  EXPECT_EQ(h.changes().size(), 8u);
}

// A pause that records its waits and answers "end" at the `last` one. It escapes a loop that would go on
// after that, so such a fault fails the test instead of hanging it.
std::function<bool(std::chrono::milliseconds)> pauses_until(
    std::size_t last, std::vector<std::chrono::milliseconds>& waits, std::function<void()> on_each = [] {}) {
  return [last, &waits, on_each](std::chrono::milliseconds delay) {
    waits.push_back(delay);
    on_each();
    if (waits.size() > last) throw std::runtime_error("the loop went on after its pause said to end");
    return waits.size() < last;
  };
}

TEST(Check, LoopWaitsFirstThenChecksAfterEachPauseUntilThePauseEndsIt) {
  struct Case {
    std::size_t pauses;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<int> checks_before_each;
  };
  const Case cases[] = {
      {1, {20s}, {0}},
      {4, {20s, 1800s, 1800s, 1800s}, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pauses);
    Harness h;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<int> checks_before_each;
    h.on_pause = pauses_until(c.pauses, waits, [&] { checks_before_each.push_back(h.feed_calls()); });
    h.feed(fail("offline"));
    EXPECT_NO_THROW(h.updater().run_loop());
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(checks_before_each, c.checks_before_each);
    EXPECT_EQ(h.feed_calls(), c.checks_before_each.back()) << "no check after the pause that ended the loop";
    // A failed check did not stop the loop; the later empty ones cleared its error.
    EXPECT_EQ(h.status().error, std::nullopt);
  }
}

TEST(Check, LoopFirstRemovesWhatAnInterruptedInstallLeftAndSkipsChecksWhereItCannotInstall) {
  Harness h;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::vector<std::string>> calls_at_pause;
  h.on_pause = pauses_until(3, waits, [&] { calls_at_pause.push_back(h.calls()); });
  h.preflight_answer = std::unexpected(PlaceProblem{
      .kind = PlaceProblem::Kind::not_writable, .subject = "/opt", .cause = "Permission denied"});
  h.updater().run_loop();
  ASSERT_FALSE(calls_at_pause.empty());
  EXPECT_EQ(calls_at_pause.front(), std::vector<std::string>{"clean up"});
  EXPECT_EQ(h.feed_calls(), 0);
  h.updater().check_now();
  EXPECT_EQ(h.feed_calls(), 0);
}

TEST(Check, DelaysComeFromTheConstructor) {
  Harness h(true, UpdateDelays{1ms, 2ms, 3ms});
  std::vector<std::chrono::milliseconds> waits;
  h.on_pause = pauses_until(2, waits);
  EXPECT_NO_THROW(h.updater().run_loop());
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{1ms, 2ms}));
}

// The manual check shows "checking" while it runs, then reports how it ended as the user's own; how long
// the item tells that is the application's business, so nothing here waits.
TEST(Check, ManualAndTimedChecksReportHowTheyEnded) {
  struct Case {
    const char* name;
    FeedOutcome outcome;
    CheckOutcome reported;
  };
  const Case cases[] = {
      {"failed", fail("offline"), CheckOutcome::failed},
      {"nothing newer", std::nullopt, CheckOutcome::nothing_newer},
      {"found", std::optional(release("3.0.0")), CheckOutcome::found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool manual : {true, false}) {
      Harness h;
      bool paused = false;
      h.on_pause = [&](std::chrono::milliseconds) { return paused = true; };
      h.feed(c.outcome);
      if (manual) {
        h.updater().check_now();
      } else {
        (void)h.updater().check();
      }
      EXPECT_FALSE(paused);
      const auto changes = h.changes();
      ASSERT_FALSE(changes.empty());
      if (manual) {
        EXPECT_EQ(changes.front().status.manual_check, ManualCheck::checking);
      }
      EXPECT_EQ(changes.back().check, c.reported);
      EXPECT_EQ(changes.back().manual, manual);
      EXPECT_EQ(h.status().manual_check, ManualCheck::none);
    }
  }
}

TEST(Check, ManualCheckThatFindsAReleaseEndsWithoutThePause) {
  Harness h;
  bool paused = false;
  h.on_pause = [&](std::chrono::milliseconds) { return paused = true; };
  h.feed(std::optional(release("3.0.0")));
  h.updater().check_now();
  EXPECT_FALSE(paused);
  EXPECT_EQ(h.status().available, "3.0.0");
  EXPECT_EQ(phases(h.changes()), (std::vector{ManualCheck::checking, ManualCheck::none}));
  EXPECT_EQ(h.changes().back().check, CheckOutcome::found);
  EXPECT_EQ(h.notices(), std::vector{ready("3.0.0")});
}

// With a release pending the click installs it instead; an install already running makes that a no-op.
TEST(Check, ManualCheckWithAReleasePendingRunsNoCheck) {
  struct Case {
    const char* name;
    bool install_running;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"install running", true, {"keep previous", "download"}},
      {"nothing running",
       false,
       {"keep previous", "download", "discard", "verify", "unpack", "stop", "swap", "stop", "restart"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.offer("4.0.0");
    if (c.install_running) {
      h.download_gate.close();
      ASSERT_TRUE(h.updater().request_install(false));
      ASSERT_TRUE(h.wait_for_call("download", 1));
    }
    const int feed_calls = h.feed_calls();
    h.updater().check_now();
    EXPECT_EQ(h.feed_calls(), feed_calls);
    EXPECT_EQ(h.calls(), c.calls);
    for (const auto& change : h.changes()) EXPECT_EQ(change.status.manual_check, ManualCheck::none);
    EXPECT_EQ(h.status().available, "4.0.0");
    EXPECT_EQ(h.threads.started(), c.install_running ? 1 : 0) << "the click's own thread installs";
  }
}

TEST(Check, DevelopmentRunNeverChecks) {
  Harness h(false);
  std::vector<std::chrono::milliseconds> waits;
  h.on_pause = [&](std::chrono::milliseconds delay) {
    waits.push_back(delay);
    return false;
  };
  h.updater().run_loop();  // returns at once
  h.updater().check_now();
  EXPECT_EQ(h.feed_calls(), 0);
  EXPECT_TRUE(waits.empty());
  // The click is answered with the unchanged status, which keeps its item disabled.
  const auto changes = h.changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].status.can_update);
  EXPECT_EQ(changes[0].status.manual_check, ManualCheck::none);
  EXPECT_EQ(changes[0].notice, std::nullopt);
}

// The release that was put back after it did not start is not offered again; a newer one is, and ends
// the record of the refused one.
struct RefusedCase {
  std::string offered;
  std::optional<std::string> available;
  bool forgotten = false;
};

TEST(Check, RefusedReleaseIsNotOfferedAgain) {
  for (const auto& c : {RefusedCase{.offered = "1.3.0", .available = std::nullopt},
                        RefusedCase{.offered = "1.4.0", .available = "1.4.0", .forgotten = true},
                        RefusedCase{.offered = "1.2.9", .available = "1.2.9"}}) {
    SCOPED_TRACE(c.offered);
    Harness h;
    h.refused = "1.3.0";
    h.feed(std::optional(release(c.offered)));
    EXPECT_EQ(h.updater().check(), c.available.has_value());
    EXPECT_EQ(h.status().available, c.available);
    EXPECT_EQ(h.count("forget refused"), c.forgotten ? 1 : 0);
    EXPECT_EQ(h.notices().empty(), !c.available) << "a refused release is not announced";
  }
}

}  // namespace
}  // namespace ombrin::testing
