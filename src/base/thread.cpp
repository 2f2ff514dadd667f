#include "base/thread.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>

namespace ombrin {
namespace {

constexpr std::size_t kSmallestStack = std::size_t{16} * 1024;

void report_escape(const std::string& name, const char* what) {
  std::fprintf(stderr, "Ombrin: the %s thread ended on an error: %s\n", name.c_str(), what);
  std::fflush(stderr);
}

}  // namespace

Workers::~Workers() {
  stop();
  join();
}

Status Workers::start(const std::string& name, std::function<void()> body) {
  std::vector<std::thread> finished;
  std::lock_guard guard(lock_);
  if (stop_.stop_requested()) return fail("the " + name + " thread was not started: Ombrin is ending");
  // Threads that have ended are joined as new ones start, so a long run keeps no trail of them.
  std::erase_if(threads_, [&](Worker& worker) {
    if (!worker.done->load()) return false;
    finished.push_back(std::move(worker.thread));
    return true;
  });
  for (auto& thread : finished) thread.join();
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    threads_.push_back({std::thread([name, body = std::move(body), done] {
                          try {
                            body();
                          } catch (const std::exception& error) {
                            report_escape(name, error.what());
                          } catch (...) {
                            report_escape(name, "unknown error");
                          }
                          done->store(true);
                        }),
                        done});
  } catch (const std::system_error& error) {
    return fail("failed to spawn the " + name + " thread: " + error.what());
  }
  return {};
}

bool Workers::pause(std::chrono::milliseconds delay) {
  std::unique_lock guard(pause_lock_);
  return !woken_.wait_for(guard, delay, [this] { return stop_.stop_requested(); });
}

void Workers::stop() {
  {
    // Taken so that a pause between its check and its wait cannot miss the wake-up, and so that a wake is
    // never called once it was dropped.
    std::lock_guard guard(pause_lock_);
    if (!stop_.request_stop()) return;
    for (const auto& wake : wakes_) (*wake)();
  }
  woken_.notify_all();
}

StopWake Workers::when_stopped(std::function<void()> wake) {
  auto held = std::make_shared<std::function<void()>>(std::move(wake));
  std::lock_guard guard(pause_lock_);
  if (stop_.stop_requested()) {
    (*held)();
    return held;
  }
  wakes_.push_back(held);
  return {held.get(), [this, held](void*) {
            std::lock_guard dropping(pause_lock_);
            std::erase(wakes_, held);
          }};
}

void Workers::join() {
  while (true) {
    std::vector<Worker> running;
    {
      std::lock_guard guard(lock_);
      running.swap(threads_);
    }
    if (running.empty()) return;
    // A worker may start another one while it ends: the loop joins that one too.
    for (auto& worker : running) worker.thread.join();
  }
}

ThreadStarter Workers::starter() {
  return [this](const std::string& name, std::function<void()> body) { return start(name, std::move(body)); };
}

Pause Workers::pauser() {
  return [this](std::chrono::milliseconds delay) { return pause(delay); };
}

WhenStopped Workers::stop_waker() {
  return [this](std::function<void()> wake) { return when_stopped(std::move(wake)); };
}

Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& body,
                      const std::string& create_error) {
  // Fewer bytes than POSIX's smallest thread stack are refused on every system alike (Windows would round
  // them up).
  if (stack_bytes < kSmallestStack) return fail(create_error);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail(create_error);
  pthread_t thread;
  auto run = [](void* raw) -> void* {
    (*static_cast<const std::function<void()>*>(raw))();
    return nullptr;
  };
  const bool created = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                       pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return fail(create_error);
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace ombrin
