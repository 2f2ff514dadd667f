#pragma once
// Readiness, stop and restart of the daemon through its own scripts.

#include <chrono>
#include <cstdint>
#include <string>

#include "daemon/process.h"
#include "shell/app.h"

namespace ombrin {

struct DaemonTimings {
  // How long the listening probe waits for a connection.
  std::chrono::milliseconds probe_timeout{300};
  // Pause between readiness checks.
  std::chrono::milliseconds poll_interval{250};
  // Readiness is given up only once more than this has passed.
  std::chrono::milliseconds ready_limit{40'000};
};

// True when something accepts a TCP connection on 127.0.0.1 at the daemon port.
[[nodiscard]] bool daemon_listening();
[[nodiscard]] bool daemon_listening(std::chrono::milliseconds timeout);
// "http://127.0.0.1:{port}/#key={key}", as it is parsed and opened.
[[nodiscard]] std::string daemon_page_address(std::uint16_t port, const std::string& key);
// Blocks until the daemon listens and has a key (40 s at most), then opens its page.
[[nodiscard]] Status wait_and_open(Window& window);
[[nodiscard]] Status wait_and_open(Window& window, const DaemonTimings& timings);
// What a failed stop or restart script said: its outputs decoded, joined and trimmed.
[[nodiscard]] std::string script_output(const CapturedRun& run);
// Runs the daemon's stop script to completion.
[[nodiscard]] Status stop_daemon();
// Thread bodies started by the tray menu.
void restart_daemon(App& app, MenuItemHandle restart_item);
void restart_daemon(App& app, MenuItemHandle restart_item, const DaemonTimings& timings);
void stop_and_quit(App& app);
// The daemon thread's opening sequence: adopt or launch, wait, open the page. False when it ended with a
// reason shown; the caller then does not watch the board.
[[nodiscard]] bool open_daemon(Window& window);
[[nodiscard]] bool open_daemon(Window& window, const DaemonTimings& timings);

}  // namespace ombrin
