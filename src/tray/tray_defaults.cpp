// The production wiring of the tray menu, apart from build_tray's logic so that tests can
// build the tray with actions of their own.

#include "daemon/control.h"
#include "shell/main_window.h"
#include "tray/tray.h"
#include "update/check.h"

namespace ombrin {

TrayActions default_tray_actions() {
  return TrayActions{
      .show_main_window = [](App& app) { show_main_window(app); },
      .check_now = [](App& app) { check_now(app); },
      .restart_daemon = [](App& app, MenuItemHandle item) { restart_daemon(app, std::move(item)); },
      .stop_and_quit = [](App& app) { stop_and_quit(app); },
      .start_thread = start_detached_thread,
  };
}

Status build_tray(App& app) { return build_tray(app, default_tray_actions()); }

}  // namespace ombrin
