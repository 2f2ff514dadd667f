#pragma once
// The timings of a second start's hand-over to the running copy, and the look-up loop that uses them.

#include <chrono>
#include <functional>
#include <optional>

#include "base/thread.h"

namespace ombrin {

// The running copy's hand-over target (its window, say) may be made a moment after its name is taken:
// it is looked up this many times, this far apart, so for about a second in all.
inline constexpr int kHandOverLookupTries = 40;
inline constexpr std::chrono::milliseconds kHandOverLookupInterval{25};
inline constexpr std::chrono::milliseconds kHandOverLookupLimit =
    kHandOverLookupTries * kHandOverLookupInterval;
// How long the running copy has to accept the hand-over; one that takes longer does not answer.
inline constexpr std::chrono::seconds kHandOverAcceptLimit{10};

// Asks `find` until it answers, kHandOverLookupTries times at most with a pause of
// kHandOverLookupInterval between tries; none when it never answered or a pause asked to stop.
template <class Target>
[[nodiscard]] std::optional<Target> look_up_hand_over_target(
    const std::function<std::optional<Target>()>& find, const Pause& pause) {
  for (int attempt = 1;; ++attempt) {
    if (auto target = find()) return target;
    if (attempt == kHandOverLookupTries || !pause(kHandOverLookupInterval)) return std::nullopt;
  }
}

}  // namespace ombrin
