/*
 * Tests Workers, which starts named threads, joins them, and lets a stop end their pauses, and
 * run_with_stack, which runs a body on a thread with a chosen stack size. The Workers tests check
 * which thread ran a body, that an escaping exception writes one line to standard error and leaves
 * the process running, that a stop wakes pauses and registered callbacks and refuses later starts,
 * and that a thread started from inside a worker is joined too. The stack tests use more stack
 * than a default thread gets, and ask for an unmakeable size to see the caller's error text come
 * back.
 */
#include "base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/eventually.h"

namespace ombrin {
namespace {

// Upper bound for a stop and join; the paused threads asked for an hour, so finishing under this
// shows the stop cut their pauses short.
constexpr auto kDeadline = std::chrono::seconds(10);

TEST(Workers, RunTheBodyOnAThreadOfItsOwnAndJoinIt) {
  std::thread::id runner;
  {
    Workers workers;
    const Status started = workers.start("worker", [&] { runner = std::this_thread::get_id(); });
    ASSERT_TRUE(started) << started.error();
    workers.join();
  }
  // A default id would mean the body never ran; the test thread's own id would mean it ran inline
  // rather than on a thread of its own.
  EXPECT_NE(runner, std::thread::id());
  EXPECT_NE(runner, std::this_thread::get_id());
}

TEST(Workers, AnEscapingExceptionEndsOnlyThatThread) {
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string line;
  };
  // Both cases share one message prefix; a thrown value that is not a standard exception has no
  // text of its own, so its line ends in a fixed phrase.
  const Case cases[] = {
      {"a standard exception", [] { throw std::runtime_error("disk on fire"); },
       "Ombrin: the worker thread ended on an error: disk on fire\n"},
      {"anything else", [] { throw 42; }, "Ombrin: the worker thread ended on an error: unknown error\n"},
  };
  for (const auto& c : cases) {
    Workers workers;
    ::testing::internal::CaptureStderr();
    const Status started = workers.start("worker", c.raise);
    workers.join();
    // Capture ends only after join, so the worker has written its line by then.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(started) << c.name << ": " << started.error();
    // Still here: the process outlived the thread.
    EXPECT_EQ(err, c.line) << c.name;
  }
}

TEST(Workers, AStopWakesEveryPauseAtOnceAndRefusesNewThreads) {
  Workers workers;
  std::atomic<int> rounds = 0;
  std::atomic<bool> went_on = false;
  // Three threads each count a round, then pause for an hour; went_on records what the last pause
  // to return reported.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(workers.start("loop", [&] {
      ++rounds;
      went_on = workers.pause(std::chrono::hours(1));
    }));
  }
  // Waits until all three threads have run, so the stop meets live pauses rather than threads that
  // have not begun.
  ASSERT_TRUE(testing::eventually([&] { return rounds == 3; }));

  const auto asked = std::chrono::steady_clock::now();
  workers.stop();
  workers.join();

  EXPECT_LT(std::chrono::steady_clock::now() - asked, kDeadline);
  EXPECT_FALSE(went_on);
  // Once stopped, even a zero-length pause reports the stop by returning false.
  EXPECT_FALSE(workers.pause(std::chrono::milliseconds(0)));
  const Status late = workers.start("late", [] {});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "the late thread was not started: Ombrin is ending");
}

TEST(Workers, AStopCallsTheWakesHeldThenAndAtOnceThoseRegisteredAfter) {
  Workers workers;
  std::atomic<int> held_woken = 0, dropped_woken = 0, late_woken = 0;
  // held keeps its callback registered; the next callback's handle is discarded at once, which
  // unregisters it, as the later count of 0 shows.
  const StopWake held = workers.when_stopped([&] { ++held_woken; });
  (void)workers.when_stopped([&] { ++dropped_woken; });  // dropped at once
  // A thread waiting on something of its own is woken by the stop.
  std::promise<void> woken;
  // This thread blocks on a promise of its own and only the stop callback it registered can
  // release it; if stop skipped registered wakes, woken would never become ready and the wait
  // would time out.
  std::thread waiter([&] {
    std::promise<void> wake;
    const StopWake registered = workers.when_stopped([&] { wake.set_value(); });
    wake.get_future().wait();
    woken.set_value();
  });
  workers.stop();
  // The second stop must not call any wake again: held_woken must stay at 1.
  workers.stop();  // a second stop calls nothing again
  EXPECT_EQ(woken.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  waiter.join();
  EXPECT_EQ(held_woken, 1);
  EXPECT_EQ(dropped_woken, 0);
  (void)workers.when_stopped([&] { ++late_woken; });
  // A wake registered after the stop has already run by the time when_stopped returned.
  EXPECT_EQ(late_woken, 1);
}

TEST(Workers, APauseThatIsNotStoppedWaitsItsTime) {
  Workers workers;
  const auto before = std::chrono::steady_clock::now();
  // pause returns true when its whole time passed with no stop.
  EXPECT_TRUE(workers.pause(std::chrono::milliseconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(20));
}

TEST(Workers, AThreadStartedByAnEndingWorkerIsJoinedToo) {
  Workers workers;
  std::atomic<bool> second_ran = false;
  // The first worker starts a second from inside its body and returns at once; join must still
  // wait for the second, which sleeps 50 ms before setting second_ran.
  ASSERT_TRUE(workers.start("first", [&] {
    (void)workers.start("second", [&] {
      (void)workers.pause(std::chrono::milliseconds(50));
      second_ran = true;
    });
  }));
  workers.join();
  EXPECT_TRUE(second_ran);
}

// Uses `bytes` of stack in frames of 64 KiB, each written to, so every page is touched.
std::size_t use_stack(std::size_t bytes) {
  // A 64 KiB frame; writing one byte in each 4096-byte page makes every page of it really used, so
  // the stack must hold it.
  volatile char frame[64 * 1024];
  for (std::size_t i = 0; i < sizeof frame; i += 4096) frame[i] = static_cast<char>(i);
  // Recurses until the bytes are covered: 12 MiB needs 192 frames of 64 KiB, the last one called
  // with exactly 64 KiB.
  const std::size_t below = bytes > sizeof frame ? use_stack(bytes - sizeof frame) : 0;
  return below + static_cast<unsigned char>(frame[0]) + 1;  // used after the call: no tail call
}

TEST(RunWithStack, TheBodyRunsOnAThreadWithTheStackAsked) {
  // More than any system gives a thread by default (Linux 8 MiB, Windows 1 MiB): without the stack asked,
  // the body overflows.
  constexpr std::size_t kStack = std::size_t{24} * 1024 * 1024;
  // 12 MiB in use is half the 24 MiB asked and more than the defaults named above.
  constexpr std::size_t kUsed = std::size_t{12} * 1024 * 1024;
  std::thread::id runner;
  std::size_t frames = 0;

  const Status ran = run_with_stack(
      kStack,
      [&] {
        runner = std::this_thread::get_id();
        frames = use_stack(kUsed);
      },
      "no thread");

  ASSERT_TRUE(ran) << ran.error();
  EXPECT_NE(runner, std::this_thread::get_id());
  // frame[0] is always written as 0, so each frame adds 1 and use_stack returns its frame count,
  // 192 here.
  EXPECT_GT(frames, 0u);
}

TEST(RunWithStack, AStackTooSmallToMakeGivesTheCallersText) {
  bool ran = false;
  // A one-byte stack cannot be made, so the status carries the caller's text unchanged and the
  // body never runs.
  const Status status = run_with_stack(
      1, [&] { ran = true; }, "the configuration thread failed");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "the configuration thread failed");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ombrin
