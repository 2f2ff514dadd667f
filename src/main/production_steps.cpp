#include "main/startup.h"

#include "daemon/control.h"
#include "daemon/layout.h"

namespace ombrin {

// Interim wiring until the tray, update loop and board watcher land.
SetupSteps production_steps() {
  return SetupSteps{
      .prepare_daemon = [](App& app) { return prepare_daemon(app); },
      .build_tray = [](App&) -> Status { return fail("no tray yet"); },
      .update_loop = [](App&) {},
      .daemon_thread = [](App&, WindowHandle window) { (void)open_daemon(*window); },
  };
}

}  // namespace ombrin
