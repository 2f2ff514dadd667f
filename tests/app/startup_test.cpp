// Process start: the configuration thread, the run on the platform and the start-up failures.

#include "app/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include "app_harness.h"
#include "base/thread.h"

namespace ombrin {
namespace {

using testing::AppTest;

// A run that succeeds returns 0 and leaves the identifier and an index.html asset in the
// platform's configuration. The asset's text holds the start-up message, and any other asset name
// gives nothing.
TEST_F(AppTest, RunGivesTheShellTheIdentifierAndTheLocalPage) {
  app.emplace(platform, options());
  EXPECT_EQ(run_application(platform, *app), 0);
  EXPECT_EQ(platform.config.identifier, "dev.quorvane.app");
  ASSERT_TRUE(platform.config.asset("index.html"));
  EXPECT_NE(platform.config.asset("index.html")->find("Starting the daemon."), std::string::npos);
  EXPECT_FALSE(platform.config.asset("other.html"));
  // The hooks lead to the application.
  ASSERT_NE(window(), nullptr);
  // Clearing first leaves only what the second-instance hook does: show, unminimize and focus on
  // the window, in that order.
  window()->clear_actions();
  platform.hooks.on_second_instance();
  EXPECT_EQ(window()->actions(), (std::vector<std::string>{"show", "unminimize", "focus"}));
}

// Each case fails at a different stage: a window that cannot be made prints the setup line, and a
// platform run that fails prints the could-not-start line. Both return kStartupFailureStatus and
// write exactly one line to standard error.
TEST_F(AppTest, StartupFailuresEndWithStatus101AndOneLine) {
  struct Case {
    const char* name;
    std::optional<std::string> window_error;
    std::optional<std::string> run_error;
    const char* printed;
  };
  for (const Case& c : {Case{"window", "no display for windows", std::nullopt,
                             "Failed to setup app: no display for windows\n"},
                        Case{"shell", std::nullopt, "cannot open the display :99",
                             "Ombrin could not start: cannot open the display :99\n"}}) {
    SCOPED_TRACE(c.name);
    testing::FakePlatform desktop;
    desktop.window_error = c.window_error;
    desktop.run_error = c.run_error;
    // A fresh platform and application per case, so one case's error settings never reach the
    // other.
    Application application(desktop, options());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(run_application(desktop, application), kStartupFailureStatus);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed);
  }
  // The fixture's thread record must stay empty through both failed starts.
  EXPECT_TRUE(threads.names().empty());
}

// run_with_stack runs the function on a thread with the given stack size. Reading the size back
// from inside that thread with pthread_getattr_np must give exactly 8 MiB.
TEST(ConfigurationThread, HasAnEightMebibyteStack) {
  std::size_t bytes = 0;
  auto ran = run_with_stack(
      8 * 1024 * 1024,
      [&] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &bytes);
          pthread_attr_destroy(&attr);
        }
      },
      "unable to create thread with 8MiB stack");
  ASSERT_TRUE(ran);
  EXPECT_EQ(bytes, 8u * 1024 * 1024);
}

TEST(ConfigurationThread, ThreadThatCannotBeCreatedGivesTheFixedText) {
  // No system accepts a stack this small, so creation fails the way an exhausted system would.
  auto ran = run_with_stack(
      1, [] {}, "unable to create thread with 8MiB stack");
  // On failure the result holds the third argument, unchanged, as its error text.
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error(), "unable to create thread with 8MiB stack");
}

}  // namespace
}  // namespace ombrin
