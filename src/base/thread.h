#pragma once
// Threads that end when asked, and a run on a big stack.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace ombrin {

// Starts a thread for an object that works in the background; fails, instead of throwing, when no thread
// can be started.
using ThreadStarter = std::function<Status(std::string name, std::function<void()> body)>;

// Waits the given time between rounds of a loop; answers false when the loop must end instead.
using Pause = std::function<bool(std::chrono::milliseconds)>;

// For a thread that waits on something of its own (a process, a socket): registers `wake`, which is called
// once a stop is asked (at once when one was asked already), for as long as the answer is held. Letting go
// of the answer waits for a call under way. (std::stop_callback would do, but MinGW's libstdc++ can hang
// in its destructor.)
using StopWake = std::shared_ptr<void>;
using WhenStopped = std::function<StopWake(std::function<void()> wake)>;

// Every thread of the application, started here and joined here: stop() asks them all to end, which wakes
// every pause at once and cancels what listens to stop_token(); join() then waits for the last of them, so
// nothing of ours still runs when the process ends.
class Workers {
 public:
  Workers() = default;
  // Stops and joins whatever is still running.
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs `body` on a new thread. Fails once a stop was asked, and when the system gives no thread. An
  // exception that escapes the body ends that thread alone, with one line on standard error.
  [[nodiscard]] Status start(const std::string& name, std::function<void()> body);
  // Waits `delay`, or less when a stop comes first: answers false then.
  [[nodiscard]] bool pause(std::chrono::milliseconds delay);
  [[nodiscard]] std::stop_token stop_token() const { return stop_.get_token(); }
  [[nodiscard]] StopWake when_stopped(std::function<void()> wake);
  [[nodiscard]] bool stopping() const { return stop_.stop_requested(); }
  // Any thread: asks every worker to end.
  void stop();
  // Waits for every thread started here. Never from one of them.
  void join();

  // The two above as the collaborators that objects take.
  [[nodiscard]] ThreadStarter starter();
  [[nodiscard]] Pause pauser();
  [[nodiscard]] WhenStopped stop_waker();

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::stop_source stop_;
  std::mutex pause_lock_;  // taken to ask for a stop, to wait in a pause and to call or drop a wake
  std::condition_variable woken_;
  std::vector<std::shared_ptr<std::function<void()>>> wakes_;
  std::mutex lock_;
  std::vector<Worker> threads_;
};

// Runs `body` to completion on a thread with a stack of `stack_bytes`; fails with `create_error` when
// that thread cannot be made.
[[nodiscard]] Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& body,
                                    const std::string& create_error);

}  // namespace ombrin
