#include "base/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "stack_size.h"

namespace ombrin {
namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

// Signals when the last copy goes: a body that holds one is destroyed only after its thread has
// finished with it, escaped exception and report included.
struct GoneSignal {
  std::promise<void> gone;
  ~GoneSignal() { gone.set_value(); }
};

TEST(StartThread, RunsTheBodyOnAThreadOfItsOwn) {
  auto ran = std::make_shared<std::promise<std::thread::id>>();
  auto future = ran->get_future();

  const Status started = start_thread("worker", [ran] { ran->set_value(std::this_thread::get_id()); });

  ASSERT_TRUE(started) << started.error();
  ASSERT_EQ(future.wait_for(kDeadline), std::future_status::ready);
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(StartThread, AnEscapingExceptionEndsOnlyThatThread) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string line;
  };
  const Case cases[] = {
      {"a standard exception", [] { throw std::runtime_error("disk on fire"); },
       "Ombrin: the worker thread ended on an error: disk on fire\n"},
      {"anything else", [] { throw 42; }, "Ombrin: the worker thread ended on an error: unknown error\n"},
  };
  for (const auto& c : cases) {
    auto signal = std::make_shared<GoneSignal>();
    auto gone = signal->gone.get_future();
    ::testing::internal::CaptureStderr();

    const Status started = start_thread("worker", [signal = std::move(signal), raise = c.raise] { raise(); });

    const bool finished = gone.wait_for(kDeadline) == std::future_status::ready;
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << c.name << ": " << started.error();
    ASSERT_TRUE(finished) << c.name;
    // Still here: the process outlived the thread.
    EXPECT_EQ(err, c.line) << c.name;
  }
}

TEST(RunWithStack, RunsTheBodyToItsEndOnTheStackAsked) {
  constexpr std::size_t kStack = 8 * 1024 * 1024;
  std::size_t stack = 0;
  std::thread::id runner;

  const Status ran = run_with_stack(
      kStack,
      [&] {
        runner = std::this_thread::get_id();
        stack = testing::current_stack_size();
      },
      "no thread");

  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(runner, std::thread::id());
  EXPECT_NE(runner, std::this_thread::get_id());
  EXPECT_GE(stack, kStack);
}

TEST(RunWithStack, AStackTooSmallToMakeGivesTheCallersText) {
  bool ran = false;
  const Status status = run_with_stack(
      1, [&] { ran = true; }, "the configuration thread failed");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "the configuration thread failed");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ombrin
