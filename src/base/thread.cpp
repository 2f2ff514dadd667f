#include "base/thread.h"

#include <pthread.h>

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace ombrin {
namespace {

constexpr std::size_t kSmallestStack = std::size_t{16} * 1024;

void report_escape(const std::string& name, const char* what) {
  std::fprintf(stderr, "Ombrin: the %s thread ended on an error: %s\n", name.c_str(), what);
  std::fflush(stderr);
}

}  // namespace

Status start_thread(const std::string& name, std::function<void()> body) {
  try {
    std::thread([name, body = std::move(body)] {
      try {
        body();
      } catch (const std::exception& error) {
        report_escape(name, error.what());
      } catch (...) {
        report_escape(name, "unknown error");
      }
    }).detach();
    return {};
  } catch (const std::system_error& error) {
    return fail("failed to spawn the " + name + " thread: " + error.what());
  }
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
