#pragma once
// Waiting in tests for a condition with a deadline, never for a fixed time.

#include <chrono>
#include <functional>
#include <thread>

namespace ombrin::testing {

// Asks `pred` every few milliseconds until it holds (true) or the deadline passes (false).
[[nodiscard]] inline bool eventually(const std::function<bool()>& pred,
                                     std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace ombrin::testing
