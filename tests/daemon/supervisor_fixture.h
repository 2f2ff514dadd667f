#pragma once
// The supervisor tests' sandbox: an installed root of their own, whose scripts each test writes.

#include <string>

#include "daemon/supervisor.h"
#include "daemon_sandbox.h"

namespace ombrin {

using testing::DaemonTest;
using testing::kTestVersion;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Short enough that a test waits a fraction of a second where the application waits 40 s.
constexpr DaemonTimings kQuick{milliseconds(300), milliseconds(20), milliseconds(300)};
// For waits that should succeed: only a limit, never waited out when all goes well.
constexpr DaemonTimings kPatient{milliseconds(300), milliseconds(20), std::chrono::seconds(30)};

class SupervisorTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    fs::create_directories(root / "daemon");
    fs::create_directories(home);
  }

  void TearDown() override {
    // End a fixture daemon that a test launched.
    const fs::path pid_file = home / "daemon.pid";
    if (fs::exists(pid_file)) testing::end_process(std::stoi(read_file(pid_file)));
  }

  [[nodiscard]] DaemonSupervisor supervisor(DaemonTimings timings = kQuick) const {
    return DaemonSupervisor(DaemonLocation{InstalledRoot{root}, node, std::string(kTestVersion)}, timings);
  }
  void use_port(std::uint16_t listening) {
    port = listening;
    env.set("QUORVANE_PORT", std::to_string(port));
  }
  void script(const std::string& name, const std::string& source) {
    write_file(root / "daemon" / (name + ".mjs"), source);
  }
  void write_key(const std::string& key) { testing::replace_file(home / "key", key); }
  [[nodiscard]] std::string page(const std::string& key) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/#key=" + key;
  }
  [[nodiscard]] std::string not_up() const {
    return "The daemon did not come up. Its output is in " + (home / "daemon.log").string() + ".";
  }
  [[nodiscard]] std::string missing(const std::string& name) const {
    return "The daemon's code is not at " + (root / "daemon" / (name + ".mjs")).string() +
           ". Set QUORVANE_REPO to the repo.";
  }

  fs::path root = temp.path() / "install";
  // No script runs in these tests unless a subclass finds a Node.js.
  std::optional<fs::path> node;
};

// Tests that run the scripts.
class ScriptTest : public SupervisorTest {
 protected:
  void SetUp() override {
    SupervisorTest::SetUp();
    node = testing::system_node();
    if (!node) GTEST_SKIP() << "no Node.js on this machine";
  }
};

}  // namespace ombrin
