#pragma once
// When a daemon that Ombrin launched and that crashed is started again: after 1, 2, 4, 8… s, and at most a
// few times in a while, so a daemon that cannot run is not started for ever.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace ombrin {

class RestartPolicy {
 public:
  using Clock = std::chrono::steady_clock;
  struct Limits {
    std::chrono::milliseconds first_delay{1000};
    std::chrono::milliseconds window = std::chrono::minutes(10);
    std::size_t most_restarts = 5;
  };

  RestartPolicy() = default;
  explicit RestartPolicy(Limits limits) : limits_(limits) {}

  // The daemon crashed at `now`: how long to wait before starting it again, or none when it was started
  // again as often as the window allows.
  [[nodiscard]] std::optional<std::chrono::milliseconds> after_crash(Clock::time_point now);
  // The user started it: it gets the whole allowance again.
  void reset() { restarts_.clear(); }

 private:
  Limits limits_{};
  std::deque<Clock::time_point> restarts_;
};

}  // namespace ombrin
