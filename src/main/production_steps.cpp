#include "daemon/control.h"
#include "daemon/layout.h"
#include "main/startup.h"
#include "tray/tray.h"
#include "update/check.h"
#include "watch/watch_board.h"

namespace ombrin {

SetupSteps production_steps() {
  return SetupSteps{
      .prepare_daemon = [](App& app) { return prepare_daemon(app); },
      .build_tray = [](App& app) { return build_tray(app); },
      .update_loop = [](App& app) { update_loop(app); },
      // The daemon thread: adopt or launch the daemon, open its page, then watch its board.
      .daemon_thread =
          [](App& app, WindowHandle window) {
            if (open_daemon(*window)) watch_board(app, *window);
          },
  };
}

}  // namespace ombrin
