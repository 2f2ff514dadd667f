/*
 * Sets up the shared daemon test fixture. SetUp points every folder and Ombrin variable the daemon
 * code reads at this test's temporary directory and a fresh port, so site() and scripts() describe
 * that sandbox and nothing from the developer's own environment. Listener and unused_port are thin
 * wrappers over LoopbackSocket, and set_age backdates files or folders so the pruning tests
 * control which copies count as newest.
 */
#include "daemon_sandbox.h"

#include <stdexcept>
#include <thread>

#include "base/folders.h"

namespace ombrin::testing {

// Works on folders as well as files; the layout tests use it to order version and runtime folders
// by age.
void set_age(const fs::path& path, std::chrono::seconds age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// port_ is read from socket_ in the initialiser list, which is only valid because socket_ is
// declared before port_ in the class.
Listener::Listener() : socket_(LoopbackSocket::listen(64, true)), port_(socket_.port()) {}

// accept() is looped until it reports nothing waiting, so the count includes every probe that has
// queued up by now, not just one.
std::size_t Listener::probes_seen() {
  while (socket_.accept()) ++probes_;
  return probes_;
}

std::uint16_t unused_port() { return LoopbackSocket::unused_port(); }

ScriptEnvironment DaemonTest::scripts() const {
  return {.profile = profile_folder(variable("USERPROFILE"), variable("HOME")),
          .appdata = variable("APPDATA"),
          .path = variable("PATH"),
          .variables = process_environment()};
}

// USERPROFILE and APPDATA are cleared so the profile is found through HOME alone, and
// QUORVANE_REPO is cleared so no run is turned toward a checkout by the caller's environment.
void DaemonTest::SetUp() {
  profile = temp.path() / "profile";
  local_data = temp.path() / "local";
  home = temp.path() / "daemon-home";
  fs::create_directories(profile);
  port = unused_port();
  env.set("HOME", profile.string());
  env.unset("USERPROFILE");
  env.set("LOCALAPPDATA", local_data.string());
  env.unset("XDG_DATA_HOME");
  env.set("QUORVANE_HOME", home.string());
  env.set("QUORVANE_PORT", std::to_string(port));
  env.unset("QUORVANE_REPO");
  env.unset("APPDATA");
}

}  // namespace ombrin::testing
