#pragma once
// The tray icon and its menu: open the window, restart the daemon, check for or install
// updates, quit.

#include <functional>

#include "shell/app.h"

namespace ombrin {

// What the menu's items start. Production uses default_tray_actions(); tests pass their own.
struct TrayActions {
  std::function<void(App&)> show_main_window;
  std::function<void(App&)> check_now;
  std::function<void(App&, MenuItemHandle restart_item)> restart_daemon;
  std::function<void(App&)> stop_and_quit;
  // Runs the body on a new detached thread; throws (std::system_error) when none can be started.
  std::function<void(std::function<void()> body)> start_thread;
};

[[nodiscard]] TrayActions default_tray_actions();
void start_detached_thread(std::function<void()> body);

// Main thread, once, during setup: builds the menu, registers UpdateItem with the "update"
// item, refreshes that item, then builds the tray icon "main". Answers the first error met;
// UpdateItem stays registered when only the icon failed.
[[nodiscard]] Status build_tray(App& app);
[[nodiscard]] Status build_tray(App& app, TrayActions actions);

}  // namespace ombrin
