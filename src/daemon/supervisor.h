#pragma once
// The daemon's life around its launch: adopt or launch it, wait until it is ready, stop and restart it
// through its own scripts. Every operation answers what happened; showing it is the caller's business.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "daemon/listener.h"
#include "daemon/location.h"
#include "daemon/process.h"

namespace ombrin {

struct DaemonTimings {
  // How long the listening probe waits for a connection.
  std::chrono::milliseconds probe_timeout{300};
  // Pause between readiness checks.
  std::chrono::milliseconds poll_interval{250};
  // Readiness is given up only once more than this has passed.
  std::chrono::milliseconds ready_limit{40'000};
};

// "http://127.0.0.1:{port}/#key={key}", before it is parsed.
[[nodiscard]] std::string daemon_page_address(std::uint16_t port, const std::string& key);
// What a failed stop or restart script said: its outputs decoded, joined and trimmed.
[[nodiscard]] std::string script_output(const CapturedRun& run);

// Safe to use from several threads at once: it keeps nothing about the daemon but where it comes from.
class DaemonSupervisor {
 public:
  explicit DaemonSupervisor(DaemonLocation location, DaemonTimings timings = {});

  [[nodiscard]] const DaemonLocation& location() const { return location_; }
  // Adopts a daemon of this user that listens, or launches one, then waits until it is ready: the page
  // address to open, or the reason to show in the local page. Another user's program on the port is
  // never adopted.
  [[nodiscard]] Result<std::string> open() const;
  // Waits until the daemon listens and has a key (40 s at most): its page address as a parsed URL.
  [[nodiscard]] Result<std::string> wait_until_ready() const;
  // Runs the restart script to its end; success means a new daemon listens.
  [[nodiscard]] Status restart() const;
  // Runs the stop script to its end.
  [[nodiscard]] Status stop() const;

 private:
  [[nodiscard]] Listener listener() const;

  DaemonLocation location_;
  DaemonTimings timings_;
};

}  // namespace ombrin
