/*
 * Checks application startup with a fake platform and a Recorder whose SetupSteps callbacks note
 * each step's order under a lock. run_application or setup calls prepare_daemon, creates the main
 * window, calls build_tray, and starts the update loop and daemon threads, which bump an atomic
 * count that the tests poll. The tray outcome decides whether closing the window hides it, and
 * failures to create the window or start the shell end with the startup failure status and a fixed
 * stderr line. run_on_thread_with_stack is checked for the stack size it gives and for its error
 * text.
 */
#include "main/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "daemon/cells.h"
#include "fake_platform.h"
#include "main/big_stack_thread.h"
#include "update/state.h"

namespace ombrin {
namespace {

using testing::FakePlatform;

// Records the order of the setup steps and lets a test make the tray fail.
struct Recorder {
  // Guards steps, which the update loop and daemon threads write to while the test thread reads
  // them.
  std::mutex lock;
  std::vector<std::string> steps;
  // When tray_fails is set, build_tray returns an error without registering an UpdateItem.
  bool tray_fails = false;
  // When set, build_tray registers an UpdateItem and then returns an error; it takes precedence
  // over tray_fails.
  bool tray_registers_item_then_fails = false;
  // Atomic because wait_until polls it from the test thread while the worker threads increment it.
  std::atomic<int> threads_started{0};

  void note(std::string step) {
    std::lock_guard g(lock);
    steps.push_back(std::move(step));
  }
  // Returns a copy taken under the lock, so callers can read it while threads still write.
  std::vector<std::string> order() {
    std::lock_guard g(lock);
    return steps;
  }

  SetupSteps setup_steps() {
    return SetupSteps{
        .prepare_daemon = [this](App& app) -> DaemonRoot {
          // Notes whether APP_VERSION is already set and whether the main window exists; the tests
          // expect the version first and no window yet.
          note(APP_VERSION.get() ? "prepare_daemon after version" : "prepare_daemon before version");
          note(app.platform().find_window("main") ? "window too early" : "no window yet");
          return RepoRoot{"/repo"};
        },
        .build_tray = [this](App& app) -> Status {
          note("build_tray");
          if (tray_registers_item_then_fails) {
            app.manage(UpdateItem{std::make_shared<testing::FakeMenuItem>("update", "Check for updates")});
            return fail("tray icon failed");
          }
          if (tray_fails) return fail("no tray host");
          app.manage(UpdateItem{std::make_shared<testing::FakeMenuItem>("update", "Check for updates")});
          return {};
        },
        // Each thread counts itself last, so a test that waited for the count finds its notes.
        .update_loop =
            [this](App&) {
              note("update_loop");
              ++threads_started;
            },
        .daemon_thread =
            [this](App&, WindowHandle window) {
              note(window && window->label() == "main" ? "daemon thread with main window"
                                                       : "daemon thread bad");
              ++threads_started;
            },
    };
  }
};

TEST(Startup, RunsTheSetupStepsInOrderAndRegistersTheTrayOutcome) {
  FakePlatform platform;
  Recorder recorder;
  const auto steps = recorder.setup_steps();
  EXPECT_EQ(run_application(platform, steps), 0);
  // The two threads run after run_application returns, so the test waits for both counts before
  // reading any notes.
  ASSERT_TRUE(platform.wait_until([&] { return recorder.threads_started == 2; }));
  EXPECT_EQ(platform.config.identifier, "dev.quorvane.app");
  ASSERT_TRUE(platform.config.asset("index.html"));
  EXPECT_NE(platform.config.asset("index.html")->find("Starting the daemon."), std::string::npos);
  EXPECT_FALSE(platform.config.asset("other.html"));

  auto order = recorder.order();
  // Only the first three notes are fixed; update_loop and the daemon thread race, so their notes
  // are searched for, not indexed.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "prepare_daemon after version");
  EXPECT_EQ(order[1], "no window yet");
  EXPECT_EQ(order[2], "build_tray");
  EXPECT_NE(std::find(order.begin(), order.end(), "daemon thread with main window"), order.end());
  EXPECT_EQ(*APP_VERSION.get(), "0.1.62");
  ASSERT_NE(DAEMON_ROOT.get(), nullptr);
  // The RepoRoot returned by prepare_daemon is what DAEMON_ROOT holds afterward.
  EXPECT_EQ(std::get<RepoRoot>(*DAEMON_ROOT.get()).path, "/repo");
  auto window = platform.window("main");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->settings().title, "Ombrin");
  EXPECT_EQ(window->settings().content, "index.html");
  EXPECT_EQ(window->settings().width, 1440);
  EXPECT_EQ(window->settings().height, 900);
  EXPECT_EQ(window->settings().min_width, 820);
  EXPECT_EQ(window->settings().min_height, 560);
  EXPECT_TRUE(window->settings().dark);

  // A tray exists, so closing hides the window instead of closing it.
  EXPECT_TRUE(platform.hooks.on_close_requested(*window));
  // Hiding is the only action recorded; the window is not closed.
  EXPECT_EQ(window->actions(), std::vector<std::string>{"hide"});
}

TEST(Startup, WithoutATrayClosingTheWindowClosesIt) {
  FakePlatform platform;
  Recorder recorder;
  recorder.tray_fails = true;
  const auto steps = recorder.setup_steps();
  EXPECT_EQ(run_application(platform, steps), 0);
  ASSERT_TRUE(platform.wait_until([&] { return recorder.threads_started == 2; }));
  auto window = platform.window("main");
  ASSERT_TRUE(window);
  // false lets the close go ahead, and no hide is recorded.
  EXPECT_FALSE(platform.hooks.on_close_requested(*window));
  EXPECT_TRUE(window->actions().empty());
}

// Runs the setup step alone, with the recorder's steps, and waits for both threads it starts.
struct SetupRun {
  // arrange runs before setup, so the Recorder's flags are set before any callback reads them.
  explicit SetupRun(void (*arrange)(Recorder&)) {
    app.emplace<UpdateState>();
    arrange(recorder);
    EXPECT_TRUE(setup(app, recorder.setup_steps()));
    EXPECT_TRUE(platform.wait_until([&] { return recorder.threads_started == 2; }));
  }
  FakePlatform platform;
  App app{platform};
  Recorder recorder;
};

TEST(Startup, ATrayThatFailsAfterRegisteringItsItemKeepsThatItem) {
  SetupRun run([](Recorder& r) { r.tray_registers_item_then_fails = true; });
  App& app = run.app;
  ASSERT_NE(app.state<UpdateItem>(), nullptr);
  // The item registered before the failure stays in place even though build_tray failed.
  EXPECT_NE(app.state<UpdateItem>()->item, nullptr);
  ASSERT_NE(app.state<HideToTray>(), nullptr);
  // A failed tray still leaves HideToTray registered, but false, so closing the window is not
  // turned into hiding.
  EXPECT_FALSE(app.state<HideToTray>()->value);
}

TEST(Startup, AFailedTrayRegistersAnEmptyUpdateItem) {
  SetupRun run([](Recorder& r) { r.tray_fails = true; });
  App& app = run.app;
  ASSERT_NE(app.state<UpdateItem>(), nullptr);
  // The UpdateItem state exists but holds no item, since the failing tray registered none.
  EXPECT_EQ(app.state<UpdateItem>()->item, nullptr);
}

TEST(Startup, AWindowThatCannotBeCreatedFailsSetupWithStatus101AndStartsNoThread) {
  FakePlatform platform;
  platform.window_error = "no display for windows";
  Recorder recorder;
  const auto steps = recorder.setup_steps();
  ::testing::internal::CaptureStderr();
  // Window creation fails before build_tray or either thread runs, so the count stays 0 and no
  // build_tray note appears.
  EXPECT_EQ(run_application(platform, steps), kStartupFailureStatus);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Failed to setup app: no display for windows\n");
  EXPECT_EQ(recorder.threads_started, 0);
  auto order = recorder.order();
  EXPECT_EQ(std::count(order.begin(), order.end(), "build_tray"), 0);
}

TEST(Startup, AShellThatCannotStartEndsWithStatus101) {
  FakePlatform platform;
  platform.run_error = "cannot open the display :99";
  Recorder recorder;
  const auto steps = recorder.setup_steps();
  ::testing::internal::CaptureStderr();
  // A shell that cannot run ends with the same failure status as a failed setup, but prints a
  // different stderr line.
  EXPECT_EQ(run_application(platform, steps), kStartupFailureStatus);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Ombrin could not start: cannot open the display :99\n");
}

TEST(Startup, TheConfigurationThreadHasAnEightMebibyteStack) {
  auto size = run_on_thread_with_stack<std::size_t>(
      8 * 1024 * 1024,
      [] {
        pthread_attr_t attr;
        std::size_t bytes = 0;
        // bytes stays 0 if pthread_getattr_np fails, which makes the equality below fail instead
        // of passing by chance.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &bytes);
          pthread_attr_destroy(&attr);
        }
        return bytes;
      },
      "unable to create thread with 8MiB stack");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 8u * 1024 * 1024);
}

TEST(Startup, AThreadThatCannotBeCreatedGivesTheFixedText) {
  // No system accepts a stack this small, so creation fails the way an exhausted system would.
  auto result = run_on_thread_with_stack<int>(
      1, [] { return 1; }, "unable to create thread with 8MiB stack");
  // The result carries the exact text passed in, not a system error message.
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unable to create thread with 8MiB stack");
}

TEST(Startup, ASecondStartShowsUnminimisesAndFocusesTheWindow) {
  FakePlatform platform;
  Recorder recorder;
  const auto steps = recorder.setup_steps();
  EXPECT_EQ(run_application(platform, steps), 0);
  ASSERT_TRUE(platform.wait_until([&] { return recorder.threads_started == 2; }));
  platform.hooks.on_second_instance();
  // A second start runs show, unminimize and focus on the main window in that order.
  EXPECT_EQ(platform.window("main")->actions(), (std::vector<std::string>{"show", "unminimize", "focus"}));
}

}  // namespace
}  // namespace ombrin
