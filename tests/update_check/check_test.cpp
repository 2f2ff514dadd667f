// check_for_update, update_loop and check_now with the feed, the clock and the install state injected.
#include "update/check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>

#include "support/fake_platform.h"
#include "update/state.h"

namespace ombrin {
namespace {

using namespace std::chrono_literals;
using testing::FakePlatform;
using testing::Notification;

// The update item, remembering every change in order.
class RecordingItem final : public MenuItem {
 public:
  const std::string& id() const override { return id_; }
  void set_text(const std::string& text) override {
    std::lock_guard guard(lock_);
    text_ = text;
  }
  // Only set_enabled adds to the history, paired with the text set last, so each entry is one text
  // and state the item showed. A text set with no later set_enabled leaves no entry.
  void set_enabled(bool enabled) override {
    std::lock_guard guard(lock_);
    history_.emplace_back(text_, enabled);
  }
  std::vector<std::pair<std::string, bool>> history() const {
    std::lock_guard guard(lock_);
    return history_;
  }

 private:
  std::string id_ = "update";
  // Mutable so history() can lock it while const; checks on several threads update the item at
  // once.
  mutable std::mutex lock_;
  std::string text_;
  std::vector<std::pair<std::string, bool>> history_;
};

AvailableUpdate release(const std::string& version) {
  return AvailableUpdate{version, "notes for " + version, std::nullopt, "https://cdn.example/o.tar.gz",
                         "sig"};
}

// Thrown from the sleep hook so a test can stop update_loop after a chosen number of pauses; the
// tests expect it to pass out of update_loop.
struct StopLoop {};

class Check : public ::testing::Test {
 protected:
  // The hooks answer the queued outcomes in order and then no release (nullopt). installed and
  // sleep read the fixture's fields on each call, so a test can change them even after the hooks
  // were moved into app.
  Check() {
    app.emplace<UpdateState>();
    app.manage(UpdateItem{item});
    UpdateCheckHooks hooks;
    hooks.check_feed = [this]() -> FeedOutcome {
      // Counted before the lock and with an atomic, because checks run on several threads in the
      // overlapping test.
      ++feed_calls;
      std::lock_guard guard(lock);
      if (outcomes.empty()) return std::nullopt;
      FeedOutcome next = outcomes.front();
      outcomes.pop_front();
      return next;
    };
    hooks.installed = [this] { return installed.load(); };
    hooks.sleep = [this](std::chrono::milliseconds delay) { on_sleep(delay); };
    app.manage(std::move(hooks));
  }

  void feed(FeedOutcome outcome) {
    std::lock_guard guard(lock);
    outcomes.push_back(std::move(outcome));
  }
  UpdateState& state() { return *app.state<UpdateState>(); }
  // Reads under the state's own lock, the same lock the tests take when they set the state
  // directly.
  std::optional<std::string> pending_version() {
    std::lock_guard guard(state().lock);
    return state().pending ? std::optional(state().pending->version) : std::nullopt;
  }
  std::optional<std::string> error() {
    std::lock_guard guard(state().lock);
    return state().error;
  }

  FakePlatform platform;
  App app{platform};
  std::shared_ptr<RecordingItem> item = std::make_shared<RecordingItem>();
  std::mutex lock;
  std::deque<FeedOutcome> outcomes;
  std::atomic<int> feed_calls = 0;
  std::atomic<bool> installed = true;
  std::function<void(std::chrono::milliseconds)> on_sleep = [](std::chrono::milliseconds) {};
};

const std::string kReadyBody =
    "Install it from the tray or the note in the window. Streams mid-turn are picked up again after.";

// Each step relies on the state the step before it left behind. Errors are stored with the prefix
// "Could not check for updates: ".
TEST_F(Check, OutcomesLandInTheUpdateState) {
  // A failure sets the error and leaves nothing pending.
  feed(fail("Could not fetch a valid release JSON from the remote"));
  EXPECT_FALSE(check_for_update(app));
  EXPECT_EQ(error(), "Could not check for updates: Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(pending_version(), std::nullopt);

  // No newer release clears the error.
  feed(std::nullopt);
  EXPECT_FALSE(check_for_update(app));
  EXPECT_EQ(error(), std::nullopt);

  // A release found with nothing pending is stored and announced once.
  feed(fail("boom"));
  EXPECT_FALSE(check_for_update(app));
  feed(std::optional(release("1.5.0")));
  EXPECT_TRUE(check_for_update(app));
  EXPECT_EQ(pending_version(), "1.5.0");
  EXPECT_EQ(error(), std::nullopt);
  EXPECT_EQ(platform.notifications(), (std::vector<Notification>{{"Ombrin 1.5.0 is ready", kReadyBody}}));

  // A newer one replaces it silently.
  feed(std::optional(release("1.6.0")));
  EXPECT_TRUE(check_for_update(app));
  EXPECT_EQ(pending_version(), "1.6.0");
  {
    std::lock_guard guard(state().lock);
    EXPECT_EQ(state().pending->notes, "notes for 1.6.0");
  }
  EXPECT_EQ(platform.notifications().size(), 1u);

  // Later failures and empty checks keep it on offer.
  feed(fail("Connection refused"));
  // The result stays true while a release is pending, even when this check failed, so it follows
  // the pending state rather than this check's outcome.
  EXPECT_TRUE(check_for_update(app));
  EXPECT_EQ(pending_version(), "1.6.0");
  EXPECT_EQ(error(), "Could not check for updates: Connection refused");
  feed(std::nullopt);
  EXPECT_TRUE(check_for_update(app));
  EXPECT_EQ(pending_version(), "1.6.0");
  EXPECT_EQ(error(), std::nullopt);
  EXPECT_EQ(platform.notifications().size(), 1u);
}

// Each check calls set_enabled exactly once on the item.
TEST_F(Check, EveryCheckRefreshesTheItem) {
  feed(std::nullopt);
  (void)check_for_update(app);
  ASSERT_EQ(item->history().size(), 1u);
  // Tests run inside the checkout, which is a development run for the item rule.
  EXPECT_EQ(item->history()[0], std::pair(std::string("Updates come with the installed app"), false));
}

// All eight threads find 2.0.0 at the same time, yet the release is announced exactly once.
TEST_F(Check, OverlappingChecksAnnounceAReleaseOnce) {
  for (int i = 0; i < 8; ++i) feed(std::optional(release("2.0.0")));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([this] { (void)check_for_update(app); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(platform.notifications(), (std::vector<Notification>{{"Ombrin 2.0.0 is ready", kReadyBody}}));
}

// The counts traced per sleep (0, 1, 2, 3) show that the first 20s wait comes before any check,
// and that each later 1800s pause follows one check. The fourth sleep throws to end the loop.
TEST_F(Check, LoopWaitsFirstThenChecksAfterEachPause) {
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<int> checks_before_sleep;
  on_sleep = [&](std::chrono::milliseconds delay) {
    sleeps.push_back(delay);
    checks_before_sleep.push_back(feed_calls.load());
    if (sleeps.size() == 4) throw StopLoop{};
  };
  feed(fail("offline"));
  EXPECT_THROW(update_loop(app), StopLoop);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{20s, 1800s, 1800s, 1800s}));
  EXPECT_EQ(checks_before_sleep, (std::vector<int>{0, 1, 2, 3}));
  // A failed check did not stop the loop; the later empty ones cleared its error.
  EXPECT_EQ(error(), std::nullopt);
}

// Only the first two delays show, because the loop is stopped at its second pause.
TEST_F(Check, LoopDelaysComeFromTheHooks) {
  auto* hooks = app.state<UpdateCheckHooks>();
  hooks->delays = UpdateDelays{1ms, 2ms, 3ms};
  std::vector<std::chrono::milliseconds> sleeps;
  on_sleep = [&](std::chrono::milliseconds delay) {
    sleeps.push_back(delay);
    if (sleeps.size() == 2) throw StopLoop{};
  };
  EXPECT_THROW(update_loop(app), StopLoop);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{1ms, 2ms}));
}

// While the 6s pause runs, the history starts with the checking text and ends with the up-to-date
// text, even though the check failed. After the pause, exactly one more entry goes back to the
// item's rule.
TEST_F(Check, ManualCheckShowsInterimTexts) {
  std::vector<std::pair<std::string, bool>> shown_while_sleeping;
  std::vector<std::chrono::milliseconds> sleeps;
  on_sleep = [&](std::chrono::milliseconds delay) {
    sleeps.push_back(delay);
    shown_while_sleeping = item->history();
  };
  feed(fail("offline"));
  check_now(app);
  EXPECT_EQ(feed_calls, 1);
  EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{6s}));
  ASSERT_FALSE(shown_while_sleeping.empty());
  EXPECT_EQ(shown_while_sleeping.front(), std::pair(std::string("Checking for updates\u2026"), false));
  EXPECT_EQ(shown_while_sleeping.back(), std::pair(std::string("Ombrin is up to date"), true));
  // After the pause the item goes back to its rule's text.
  const auto history = item->history();
  ASSERT_EQ(history.size(), shown_while_sleeping.size() + 1);
  EXPECT_EQ(history.back(), std::pair(std::string("Updates come with the installed app"), false));
  EXPECT_EQ(error(), "Could not check for updates: offline");
}

// A found release skips the pause; the item gets only the checking entry and the entry that
// follows it.
TEST_F(Check, ManualCheckThatFindsAReleaseEndsWithoutThePause) {
  bool slept = false;
  on_sleep = [&](std::chrono::milliseconds) { slept = true; };
  feed(std::optional(release("3.0.0")));
  check_now(app);
  EXPECT_FALSE(slept);
  EXPECT_EQ(pending_version(), "3.0.0");
  const auto history = item->history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0], std::pair(std::string("Checking for updates\u2026"), false));
  EXPECT_EQ(platform.notifications().size(), 1u);
}

// With a release pending the click installs it instead; an install already running makes that a no-op.
TEST_F(Check, ManualCheckWithAReleasePendingRunsNoCheck) {
  {
    // installing is set, so the install that the click starts has nothing to do, and the test can
    // look at check_now alone.
    std::lock_guard guard(state().lock);
    state().pending = release("4.0.0");
    state().installing = true;
  }
  check_now(app);
  EXPECT_EQ(feed_calls, 0);
  for (const auto& [text, enabled] : item->history()) EXPECT_NE(text, "Checking for updates\u2026");
  EXPECT_EQ(pending_version(), "4.0.0");
}

// With installed false, update_loop returns before any sleep, so the default sleep hook never
// runs, and the item stays disabled.
TEST_F(Check, DevelopmentRunNeverChecks) {
  installed = false;
  update_loop(app);  // returns at once
  check_now(app);
  EXPECT_EQ(feed_calls, 0);
  for (const auto& [text, enabled] : item->history()) {
    EXPECT_EQ(text, "Updates come with the installed app");
    EXPECT_FALSE(enabled);
  }
}

// Without an install hook the real rule applies: a test binary runs inside the checkout.
TEST(CheckInCheckout, DevelopmentRunNeverChecksAndItsItemStaysDisabled) {
  FakePlatform platform;
  App app(platform);
  app.emplace<UpdateState>();
  auto item = std::make_shared<RecordingItem>();
  app.manage(UpdateItem{item});
  std::atomic<int> feed_calls = 0;
  UpdateCheckHooks hooks;
  hooks.check_feed = [&]() -> FeedOutcome {
    ++feed_calls;
    return std::nullopt;
  };
  // The sleep hook throws, so if update_loop reached a pause the test would fail with an
  // exception; passing shows the loop returns without pausing.
  hooks.sleep = [](std::chrono::milliseconds) { throw StopLoop{}; };
  app.manage(std::move(hooks));
  update_loop(app);
  check_now(app);
  EXPECT_EQ(feed_calls, 0);
  EXPECT_EQ(item->history(),
            (std::vector<std::pair<std::string, bool>>{{"Updates come with the installed app", false}}));
}

}  // namespace
}  // namespace ombrin
