/*
 * Turns crash times into restart delays, forgetting crashes older than the window.
 */
#include "daemon/restart_policy.h"

namespace ombrin {

std::optional<std::chrono::milliseconds> RestartPolicy::after_crash(Clock::time_point now) {
  while (!restarts_.empty() && now - restarts_.front() >= limits_.window) restarts_.pop_front();
  if (restarts_.size() >= limits_.most_restarts) return std::nullopt;
  // Two restarts still in the window with a 1000 ms first delay give 1000 × 4 = 4000 ms; the shift
  // stops growing at 20.
  const auto delay = limits_.first_delay * (std::size_t{1} << std::min<std::size_t>(restarts_.size(), 20));
  restarts_.push_back(now);
  return delay;
}

}  // namespace ombrin
