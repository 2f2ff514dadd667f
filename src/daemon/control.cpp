/*
 * Probes the daemon's loopback port, waits until it listens and has a key, then steers a window to
 * its page; stop and restart run the daemon's scripts and report what those printed when they
 * fail. The overloads without timings use DaemonTimings' defaults. restart_daemon and
 * stop_and_quit tell the user through the platform's notices, while open_daemon shows its reason
 * in the window itself.
 */
#include "daemon/control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "daemon/launch.h"
#include "daemon/layout.h"
#include "daemon/text.h"
#include "shell/main_window.h"
#include "url/url.h"

namespace ombrin {

bool daemon_listening() { return daemon_listening(DaemonTimings{}.probe_timeout); }

bool daemon_listening(std::chrono::milliseconds timeout) {
  // Non-blocking, so connect returns at once and the wait is bounded by poll; UniqueFd closes the
  // socket on every return.
  UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(daemon_port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A loopback connect may complete at once; otherwise EINPROGRESS means it is under way, and any
  // other error means nothing listens.
  if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return true;
  if (errno != EINPROGRESS) return false;
  pollfd waiting{socket_fd.get(), POLLOUT, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The time left is worked out again each round, so a poll cut short by EINTR does not start the
  // full timeout over; a negative remainder becomes 0, one last immediate poll.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready > 0) break;
    if (ready == 0 || errno != EINTR) return false;
  }
  // Being writable only says the attempt ended; SO_ERROR tells a connection from, for example, a
  // refusal.
  int error = 0;
  socklen_t length = sizeof error;
  return ::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

std::string daemon_page_address(std::uint16_t port, const std::string& key) {
  return "http://127.0.0.1:" + std::to_string(port) + "/#key=" + key;
}

Status wait_and_open(Window& window) { return wait_and_open(window, DaemonTimings{}); }

Status wait_and_open(Window& window, const DaemonTimings& timings) {
  const auto started = std::chrono::steady_clock::now();
  // The port and the key must both be there; with the defaults a round takes about 250 ms plus the
  // probe's wait, and the loop gives up once more than 40 000 ms have passed.
  while (!(daemon_listening(timings.probe_timeout) && read_key())) {
    if (std::chrono::steady_clock::now() - started > timings.ready_limit)
      return fail("The daemon did not come up. Its output is in " + (daemon_home() / "daemon.log").string() +
                  ".");
    std::this_thread::sleep_for(timings.poll_interval);
  }
  const std::string address = daemon_page_address(daemon_port(), read_key().value_or(""));
  // Parsing first turns a malformed address into a failure with the parser's message before any
  // navigation.
  auto page = url::parse(address);
  if (!page) return fail("Could not open the daemon's page: " + page.error());
  if (auto opened = window.navigate(page->href()); !opened)
    return fail("Could not open the daemon's page: " + opened.error());
  return {};
}

std::string script_output(const CapturedRun& run) {
  const std::string joined = decode_utf8_lossy(run.out) + decode_utf8_lossy(run.err);
  return std::string(trim_whitespace(joined));
}

Status stop_daemon() {
  auto command = daemon_command("stop", false);
  if (!command) return fail(command.error());
  auto run = run_captured(*command);
  if (!run) return fail("Could not stop the daemon: " + run.error());
  if (run->succeeded()) return {};
  // The script's own words are preferred; the generic text is used only when it printed nothing.
  const std::string said = script_output(*run);
  return fail(said.empty() ? "The daemon did not stop." : said);
}

void restart_daemon(App& app, MenuItemHandle restart_item) {
  restart_daemon(app, std::move(restart_item), DaemonTimings{});
}

void restart_daemon(App& app, MenuItemHandle restart_item, const DaemonTimings& timings) {
  // The lambda answers the failure text or none, so every path below ends with the menu item
  // restored.
  auto failure = [&]() -> std::optional<std::string> {
    auto command = daemon_command("restart", false);
    if (!command) return command.error();
    auto run = run_captured(*command);
    if (!run) return "Could not restart the daemon: " + run.error();
    // One probe right after the script: a restart script must leave the new daemon listening.
    if (run->succeeded() && daemon_listening(timings.probe_timeout)) return std::nullopt;
    const std::string said = script_output(*run);
    return said.empty() ? "The daemon did not come back." : said;
  }();

  if (failure) {
    app.platform().notify("The daemon could not be restarted", *failure);
  } else if (WindowHandle window = app.platform().find_window("main")) {
    if (auto opened = wait_and_open(*window, timings); !opened)
      app.platform().notify("Ombrin", opened.error());
  }
  // Restored whether or not the restart worked; a null handle is skipped.
  if (restart_item) {
    restart_item->set_text("Restart the daemon");
    restart_item->set_enabled(true);
  }
}

void stop_and_quit(App& app) {
  if (auto stopped = stop_daemon(); !stopped)
    app.platform().notify("The daemon could not be stopped", stopped.error());
  // Exits with 0 even after a failed stop, once its notice is given.
  app.platform().exit(0);
}

bool open_daemon(Window& window) { return open_daemon(window, DaemonTimings{}); }

bool open_daemon(Window& window, const DaemonTimings& timings) {
  // A daemon that already listens is adopted, not launched again; either way wait_and_open still
  // waits for its key.
  if (!daemon_listening(timings.probe_timeout)) {
    if (auto started = start_daemon(); !started) {
      show_reason(window, started.error());
      return false;
    }
  }
  if (auto opened = wait_and_open(window, timings); !opened) {
    show_reason(window, opened.error());
    return false;
  }
  return true;
}

}  // namespace ombrin
