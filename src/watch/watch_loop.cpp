#include "watch/watch_board.h"

namespace ombrin {

void watch_board(App& app, Window& window, const WatchSources& sources, const WatchTimings& timings) {
  // The only state carried from poll to poll; a failed poll leaves it as it was.
  SeenKeys seen;
  while (!sources.keep_polling || sources.keep_polling()) {
    sources.sleep(timings.interval);
    const std::optional<std::string> key = sources.read_key();
    if (!key || key->empty()) continue;
    const std::optional<Board> board = fetch_board(*key, sources.daemon_port(), timings);
    if (!board) continue;
    apply_board(app, window, *board, seen, sources.idle_release);
  }
}

}  // namespace ombrin
