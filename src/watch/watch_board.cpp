#include "watch/watch_board.h"

#include <exception>
#include <thread>

#include "daemon/launch.h"
#include "update/install.h"

// Production wiring: the daemon's key file and port, real sleeps and the update subsystem.

namespace ombrin {

void apply_board(App& app, Window& window, const Board& board, SeenKeys& seen) {
  apply_board(app, window, board, seen, idle_release);
}

void watch_board(App& app, Window& window) {
  const WatchSources sources{
      .read_key = [] { return read_key(); },
      .daemon_port = [] { return daemon_port(); },
      .sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
      .idle_release = idle_release,
      .keep_polling = {},
  };
  watch_board(app, window, sources);
  std::terminate();  // unreachable: the loop above has no end
}

}  // namespace ombrin
