#pragma once
// Before a start registers its single-instance name: is there a running copy, and does it answer?

#include <chrono>
#include <string>

namespace ombrin::gtk {

enum class RunningCopy { none, answers, silent };

// Asks the session bus for the owner of `identifier` and, when there is one, asks that copy for its
// actions, as a hand-over does first: a copy that does not answer within `limit` is silent.
[[nodiscard]] RunningCopy find_running_copy(const std::string& identifier, std::chrono::milliseconds limit);

}  // namespace ombrin::gtk
