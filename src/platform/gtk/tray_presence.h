#pragma once
// Whether a tray host shows the icon, as the application asks it from any thread: shown now, or lost less
// than a grace period ago. A panel that restarts takes a few seconds to come back, and a window closed
// meanwhile should hide, not end the program. Before the icon was ever shown nothing counts.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace ombrin::gtk {

class TrayPresence {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TrayPresence(std::chrono::milliseconds grace) : grace_(grace) {}

  // Main thread: whether a host shows the icon now.
  void update(bool shown, Clock::time_point now = Clock::now()) {
    if (shown_.exchange(shown) && !shown) lost_at_ = now.time_since_epoch().count();
  }
  // Any thread.
  [[nodiscard]] bool shown(Clock::time_point now = Clock::now()) const {
    if (shown_) return true;
    const std::int64_t lost = lost_at_;
    return lost != kNever && now - Clock::time_point(Clock::duration(lost)) < grace_;
  }

 private:
  static constexpr std::int64_t kNever = INT64_MIN;
  std::chrono::milliseconds grace_;
  std::atomic<bool> shown_{false};
  std::atomic<std::int64_t> lost_at_{kNever};
};

}  // namespace ombrin::gtk
