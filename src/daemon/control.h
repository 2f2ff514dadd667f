#pragma once
// Readiness, stop and restart of the daemon through its own scripts.

#include "shell/app.h"

namespace ombrin {

[[nodiscard]] bool daemon_listening();
// Blocks until the daemon listens and has a key (40 s at most), then opens its page.
[[nodiscard]] Status wait_and_open(Window& window);
// Runs the daemon's stop script to completion.
[[nodiscard]] Status stop_daemon();
// Thread bodies started by the tray menu.
void restart_daemon(App& app, MenuItemHandle restart_item);
void stop_and_quit(App& app);
// The daemon thread's opening sequence: adopt or launch, wait, open the page. False when it ended with a reason shown.
[[nodiscard]] bool open_daemon(Window& window);

}  // namespace ombrin
