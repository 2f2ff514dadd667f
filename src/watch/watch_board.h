#pragma once
// The daemon thread's poll loop: every 4 seconds, fetch the board and apply it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "shell/app.h"
#include "watch/apply_board.h"
#include "watch/fetch_board.h"

namespace ombrin {

// Runs on the daemon thread once the daemon's page is open; never returns.
[[noreturn]] void watch_board(App& app, Window& window);

// Where the loop takes what it asks afresh on every poll; the one-argument watch_board fills it
// with the daemon's key file, its port, a real sleep and the update subsystem's idle release.
struct WatchSources {
  std::function<std::optional<std::string>()> read_key;
  std::function<std::uint16_t()> daemon_port;
  std::function<void(std::chrono::milliseconds)> sleep;
  IdleRelease idle_release;
  // Asked before every sleep; the loop ends when it answers false. Unset: loop forever.
  std::function<bool()> keep_polling;
};

void watch_board(App& app, Window& window, const WatchSources& sources, const WatchTimings& timings = {});

}  // namespace ombrin
