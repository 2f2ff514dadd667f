#include "watch/watch_board.h"

#include <exception>
#include <thread>

#include "daemon/launch.h"
#include "update/install.h"

namespace ombrin {

void watch_board(App& app, Window& window) {
  const WatchSources sources{
      .read_key = [] { return read_key(); },
      .daemon_port = [] { return daemon_port(); },
      .sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); },
      .idle_release = [](App& owner, bool any_running) { idle_release(owner, any_running); },
      .keep_polling = {},
  };
  watch_board(app, window, sources);
  std::terminate();  // unreachable: the loop above has no end
}

}  // namespace ombrin
