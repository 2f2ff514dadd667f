#include "daemon/supervisor.h"

#include <thread>

#include "base/text.h"
#include "daemon/launch.h"
#include "daemon/paths.h"
#include "url/url.h"

namespace ombrin {

std::string daemon_page_address(std::uint16_t port, const std::string& key) {
  return "http://127.0.0.1:" + std::to_string(port) + "/#key=" + key;
}

std::string script_output(const CapturedRun& run) {
  const std::string joined = valid_utf8(run.out) + valid_utf8(run.err);
  return std::string(trim_whitespace(joined));
}

DaemonSupervisor::DaemonSupervisor(DaemonLocation location, DaemonTimings timings)
    : location_(std::move(location)), timings_(timings) {}

Listener DaemonSupervisor::listener() const { return probe_listener(daemon_port(), timings_.probe_timeout); }

Result<std::string> DaemonSupervisor::open() const {
  switch (listener()) {
    case Listener::foreign:
      return fail(foreign_listener_reason(daemon_port()));
    case Listener::none:
      if (auto started = start_daemon(location_); !started) return fail(started.error());
      break;
    case Listener::own:
      break;
  }
  return wait_until_ready();
}

Result<std::string> DaemonSupervisor::wait_until_ready() const {
  const auto started = std::chrono::steady_clock::now();
  for (Listener who = listener(); !(who == Listener::own && read_key()); who = listener()) {
    if (who == Listener::foreign) return fail(foreign_listener_reason(daemon_port()));
    if (std::chrono::steady_clock::now() - started > timings_.ready_limit)
      return fail("The daemon did not come up. Its output is in " + (daemon_home() / "daemon.log").string() +
                  ".");
    std::this_thread::sleep_for(timings_.poll_interval);
  }
  auto page = url::parse(daemon_page_address(daemon_port(), read_key().value_or("")));
  if (!page) return fail("Could not open the daemon's page: " + page.error());
  return page->href();
}

Status DaemonSupervisor::restart() const {
  auto command = daemon_command(location_, "restart", false);
  if (!command) return fail(command.error());
  auto run = run_captured(*command);
  if (!run) return fail("Could not restart the daemon: " + run.error());
  // One probe right after the script: a restart script must leave the new daemon listening.
  const Listener who = run->succeeded() ? listener() : Listener::none;
  if (who == Listener::own) return {};
  if (who == Listener::foreign) return fail(foreign_listener_reason(daemon_port()));
  const std::string said = script_output(*run);
  return fail(said.empty() ? "The daemon did not come back." : said);
}

Status DaemonSupervisor::stop() const {
  auto command = daemon_command(location_, "stop", false);
  if (!command) return fail(command.error());
  auto run = run_captured(*command);
  if (!run) return fail("Could not stop the daemon: " + run.error());
  if (run->succeeded()) return {};
  const std::string said = script_output(*run);
  return fail(said.empty() ? "The daemon did not stop." : said);
}

}  // namespace ombrin
