#pragma once
// Turns one fetched board into the count shown to the user and the notifications raised.

#include <functional>
#include <optional>
#include <set>
#include <string>

#include "shell/app.h"
#include "watch/board.h"

namespace ombrin {

// Keys of every Notice of the last applied board; absent until the first board is applied.
using SeenKeys = std::optional<std::set<std::string>>;

// The self-update step run on every applied board, told whether some Stream is running.
using IdleRelease = std::function<void(App&, bool any_stream_running)>;

// Runs the idle release, shows the count of asks in the window title and the tray "main",
// and notifies every Notice whose key the previous board did not have (none on the first board).
void apply_board(App& app, Window& window, const Board& board, SeenKeys& seen,
                 const IdleRelease& idle_release);
// The same with the update subsystem's idle release of a pending install.
void apply_board(App& app, Window& window, const Board& board, SeenKeys& seen);

}  // namespace ombrin
