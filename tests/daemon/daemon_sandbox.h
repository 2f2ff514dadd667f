#pragma once
// Temporary folders, environment and sockets for the daemon supervisor's tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "daemon/script.h"
#include "daemon/site.h"
#include "support/eventually.h"
#include "support/file_text.h"
#include "support/loopback_socket.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ombrin::testing {

namespace fs = std::filesystem;

// Sets a file's last-write time to `age` before now.
void set_age(const fs::path& path, std::chrono::seconds age);

// The application's version as the tests give it: any version of their own, unrelated to the project's.
inline constexpr std::string_view kTestVersion = "9.4.2-test";

// Listens on 127.0.0.1 at a port the system picks. A connect needs no accept; probes_seen() accepts what
// waits in the queue only to count the probes, so a test can wait for one instead of sleeping.
class Listener {
 public:
  Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // Connections made so far; call from one thread at a time.
  [[nodiscard]] std::size_t probes_seen();

 private:
  LoopbackSocket socket_;
  std::uint16_t port_ = 0;
  std::size_t probes_ = 0;
};

// A loopback port that nothing listened on a moment ago.
[[nodiscard]] std::uint16_t unused_port();

// A Node.js to run fixture scripts with, when the machine has one (daemon_sandbox_posix.cpp,
// daemon_sandbox_windows.cpp: a Windows node.exe given to the build).
[[nodiscard]] std::optional<fs::path> system_node();
// Ends the process with this id if it still runs and is a Node.js: a daemon's pid file may outlive it, and
// its id may have gone to another process since.
void end_node_process(int pid);
// The system's text for a program file that is not there, as a failed start reports it.
[[nodiscard]] std::string missing_program_text();

// Every test starts with its own profile, local data and daemon home, and a port nobody listens on.
class DaemonTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Where this test's daemon meets Ombrin, and what its scripts get of the environment as the test set it.
  [[nodiscard]] DaemonSite site() const { return {port, home}; }
  [[nodiscard]] ScriptEnvironment scripts() const;

  TempDir temp;
  ScopedEnv env;
  fs::path profile, local_data, home;
  std::uint16_t port = 0;
};

}  // namespace ombrin::testing
