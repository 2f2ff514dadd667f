/*
 * Supplies the doubles an application test is built on: a loopback port that nothing listens on,
 * the machine's Node.js found on PATH, a thread starter that records names and can hold bodies at
 * a gate, and the fixture's options. Threads shares one mutex and condition variable between the
 * starter, the gate and wait_ended. A started body blocks until gate_open_ is true or the workers
 * are told to stop, then runs, adds its name to ended_ and wakes any waiter. AppTest's constructor
 * picks the port and makes the install, home and profile folders before options() or start() read
 * them.
 */
#include "app_harness.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "base/environment.h"
#include "support/file_text.h"

namespace ombrin::testing {
namespace fs = std::filesystem;

namespace {

// Binding a zeroed address, whose port is 0, lets the kernel pick a free loopback port;
// getsockname reads back the one it chose, and the socket is closed before the number is returned.
std::uint16_t unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

// Stopping before joining matters: a body still held at a closed gate wakes on the stop token and
// returns, so join does not wait on it forever.
Threads::~Threads() {
  workers_.stop();
  workers_.join();
}

ThreadStarter Threads::starter() {
  return [this](std::string name, std::function<void()> body) -> Status {
    {
      std::lock_guard guard(lock_);
      // A refused start records no name, so names() lists only the threads that were accepted.
      if (refuse) return fail("failed to spawn the " + name + " thread: out of threads");
      // The name is recorded before the body can run, so names() shows threads in start order even
      // while their bodies wait at the gate.
      names_.push_back(name);
    }
    return workers_.start(name, [this, name, body = std::move(body)] {
      {
        std::unique_lock gate(lock_);
        // The wait returns false when a stop is asked for while the gate is still closed, and the
        // body is then skipped.
        if (!changed_.wait(gate, workers_.stop_token(), [&] { return gate_open_; })) return;
      }
      body();
      {
        std::lock_guard guard(lock_);
        ended_.push_back(name);
      }
      changed_.notify_all();
    });
  };
}

bool Threads::wait_ended(const std::string& name) {
  std::unique_lock guard(lock_);
  // Returns false if no thread of that name has ended within 10 seconds.
  return changed_.wait_for(guard, std::chrono::seconds(10),
                           [&] { return std::find(ended_.begin(), ended_.end(), name) != ended_.end(); });
}

std::vector<std::string> Threads::names() const {
  std::lock_guard guard(lock_);
  return names_;
}

void Threads::close_gate() {
  std::lock_guard guard(lock_);
  gate_open_ = false;
}

void Threads::open_gate() {
  std::lock_guard guard(lock_);
  gate_open_ = true;
  changed_.notify_all();
}

std::optional<fs::path> system_node() {
  const auto path = variable("PATH");
  std::stringstream entries(path.value_or(""));
  // Entries are split on ':'; empty ones are skipped, and an unset PATH yields no entries at all,
  // so the result is nullopt.
  for (std::string entry; std::getline(entries, entry, ':');) {
    const fs::path candidate = fs::path(entry) / "node";
    if (!entry.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The port is chosen once per fixture, so the site in options() and the address from page() agree.
AppTest::AppTest() : install(temp / "install"), home(temp / "home"), port(unused_port()) {
  fs::create_directories(install / "daemon");
  fs::create_directories(home);
  fs::create_directories(temp / "profile");
}

AppOptions AppTest::options() {
  const auto node = system_node();
  return AppOptions{
      .version = "1.2.3",
      .prepare_daemon =
          [this, node] {
            // The version matches AppOptions::version, which the rollback notice in the tests
            // names as the one put back.
            return DaemonLocation{InstalledRoot{install}, node, "1.2.3"};
          },
      .is_installed = [](const DaemonLocation&) { return false; },
      .site = DaemonSite{port, home},
      .scripts = {.profile = temp / "profile",
                  .appdata = {},
                  .path = variable("PATH"),
                  .variables = process_environment()},
      .daemon_timings = {.probe_timeout = std::chrono::milliseconds(300),
                         .ready_check = std::chrono::milliseconds(20),
                         .ready_limit = std::chrono::milliseconds(300),
                         .board_interval = std::chrono::milliseconds(30),
                         .restarts = {}},
      .fetch_board = [](std::uint16_t, const std::string&) -> std::expected<Board, BoardFailure> {
        return std::unexpected(BoardFailure::no_listener);
      },
      .updater_services =
          {
              .check_feed = [] { return FeedOutcome(std::nullopt); },
              .clean_up = {},
              .preflight = {},
              .keep_previous = {},
              .download = [](const AvailableUpdate&, const TransferProgress&) -> Result<std::string> {
                return fail("offline");
              },
              .discard_download = {},
              .verify = {},
              .prepare = [](const AvailableUpdate&, std::span<const std::uint8_t>) -> Prepared {
                return std::unexpected(InstallFailure{InstallStep::unpack, "not here"});
              },
              .stop_daemon = {},
              .start_daemon = {},
              .restart = {},
              .exit = {},
              .start_thread = {},
              .pause = [](std::chrono::milliseconds) { return false; },
          },
      .update_delays = {},
      .pause = threads.pauser(),
      .start_thread = threads.starter(),
      .stop = threads.stop_token(),
      .when_stopped = threads.stop_waker(),
      .tray_png = {},
      .appimage = {},
      .executable = install / "ombrin",
  };
}

void AppTest::script(const std::string& name, const std::string& source) {
  write_file(install / "daemon" / (name + ".mjs"), source);
}

void AppTest::write_key(const std::string& key) { replace_file(home / "key", key); }

std::string AppTest::page(const std::string& key) const {
  return "http://127.0.0.1:" + std::to_string(port) + "/#key=" + key;
}

Application& AppTest::start(AppOptions given) {
  app.emplace(platform, std::move(given));
  // A failed setup is recorded as a test failure, but the application is still returned to the
  // caller.
  EXPECT_TRUE(app->setup());
  return *app;
}

}  // namespace ombrin::testing
