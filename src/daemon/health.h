#pragma once
// How the daemon is doing, as its supervisor knows it: the one account of it that the window, the tray and
// the notices are made from.

#include <chrono>
#include <optional>
#include <string>

#include "daemon/problem.h"

namespace ombrin {

enum class DaemonState {
  starting,       // launched or found, not ready yet
  ready,          // listens with a key and answers: its page is open
  not_answering,  // listens, but its board has not come for two polls running
  stopped,        // nothing of it listens (see DownCause)
  stopping,       // Ombrin runs its stop script
  restarting,     // Ombrin runs its restart script
};

// Why a daemon is stopped.
enum class DownCause {
  none,
  crashed,         // the daemon Ombrin launched ended by a signal or an error; started again after retry_in
  keeps_crashing,  // ... once too often: Ombrin waits for the user
  exited,          // the daemon Ombrin launched ended by itself, with success
  vanished,        // a daemon Ombrin did not launch went away
  stopped,         // Ombrin stopped it
  problem,         // it could not be started or reached: see problem
};

struct DaemonHealth {
  DaemonState state = DaemonState::starting;
  DownCause cause = DownCause::none;
  std::optional<DaemonProblem> problem;
  // ready: its page address, with the key it was opened with.
  std::string page;
  // crashed: when it is started again.
  std::chrono::milliseconds retry_in{0};
  bool operator==(const DaemonHealth&) const = default;

  [[nodiscard]] bool down() const { return state == DaemonState::stopped; }
};

}  // namespace ombrin
