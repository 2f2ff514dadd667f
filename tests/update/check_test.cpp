// Checks, the update loop and the tray's manual check, with the feed and the clock scripted.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "updater_harness.h"

namespace ombrin::testing {
namespace {

using namespace std::chrono_literals;

UpdateNotice ready(const std::string& version) {
  return {"Ombrin " + version + " is ready",
          "Install it from the tray or the note in the window. Streams mid-turn are picked up again after."};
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
  EXPECT_EQ(h.status().error,
            "Could not check for updates: Could not fetch a valid release JSON from the remote");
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

  // Later failures and empty checks keep it on offer.
  h.feed(fail("Connection refused"));
  EXPECT_TRUE(h.updater().check());
  EXPECT_EQ(h.status().available, "1.6.0");
  EXPECT_EQ(h.status().error, "Could not check for updates: Connection refused");
  h.feed(std::nullopt);
  EXPECT_TRUE(h.updater().check());
  EXPECT_EQ(h.status().available, "1.6.0");
  EXPECT_EQ(h.status().error, std::nullopt);
  EXPECT_EQ(h.notices().size(), 1u);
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
  h.preflight_answer = fail("Ombrin cannot update itself here: /opt is not writable for this user.");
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

  waits.clear();
  h.on_pause = pauses_until(1, waits);
  h.updater().check_now();
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{3ms}));
}

TEST(Check, ManualCheckShowsInterimPhases) {
  // A pause that says to end (the application is closing) still ends the interim phase.
  for (const bool pause_answer : {true, false}) {
    SCOPED_TRACE(pause_answer);
    Harness h;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<Change> told_before_pause;
    std::optional<UpdateStatus> while_paused;
    h.on_pause = [&](std::chrono::milliseconds delay) {
      waits.push_back(delay);
      told_before_pause = h.changes();
      while_paused = h.status();
      return pause_answer;
    };
    h.feed(fail("offline"));
    h.updater().check_now();
    EXPECT_EQ(h.feed_calls(), 1);
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{6s}));
    ASSERT_FALSE(told_before_pause.empty());
    EXPECT_EQ(told_before_pause.front().status.manual_check, ManualCheck::checking);
    EXPECT_EQ(told_before_pause.back().status.manual_check, ManualCheck::up_to_date);
    ASSERT_TRUE(while_paused);
    EXPECT_EQ(while_paused->manual_check, ManualCheck::up_to_date);
    // After the pause the listener hears once more, and the interim phase is over.
    const auto changes = h.changes();
    ASSERT_EQ(changes.size(), told_before_pause.size() + 1);
    EXPECT_EQ(changes.back().status.manual_check, ManualCheck::none);
    EXPECT_EQ(h.status().manual_check, ManualCheck::none);
    EXPECT_EQ(h.status().error, "Could not check for updates: offline");
    EXPECT_TRUE(h.notices().empty());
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
       {"keep previous", "download", "verify", "stop", "install", "stop", "restart"}},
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

}  // namespace
}  // namespace ombrin::testing
