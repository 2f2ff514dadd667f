#pragma once
// The supervisor tests' sandbox: an installed root of their own, whose scripts each test writes, polls
// whose answers the test chooses, and every health the supervisor told.

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/thread.h"
#include "daemon/supervisor.h"
#include "daemon_sandbox.h"

namespace ombrin {

// Readable failures.
inline void PrintTo(const DaemonProblem& problem, std::ostream* out) {
  *out << "{kind " << static_cast<int>(problem.kind) << ", path " << problem.path << ", text \""
       << problem.text << "\", port " << problem.port << "}";
}
inline void PrintTo(const DaemonHealth& health, std::ostream* out) {
  *out << "{state " << static_cast<int>(health.state) << ", cause " << static_cast<int>(health.cause)
       << ", page " << health.page << ", retry in " << health.retry_in.count() << " ms";
  if (health.problem) {
    *out << ", problem ";
    PrintTo(*health.problem, out);
  }
  *out << "}";
}

using testing::DaemonTest;
using testing::kTestVersion;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

const fs::path kServeKey = fs::path(OMBRIN_SOURCE_DIR) / "tests/daemon/fixtures/serve_key.mjs";

inline bool is(const DaemonHealth& health, DaemonState state, DownCause cause = DownCause::none) {
  return health.state == state && health.cause == cause;
}

// Short enough that a test waits a fraction of a second where the application waits 40 s.
constexpr DaemonTimings kQuick{
    .probe_timeout = milliseconds(300),
    .ready_check = milliseconds(20),
    .ready_limit = milliseconds(300),
    .board_interval = milliseconds(30),
    .restarts = {.first_delay = milliseconds(20), .window = std::chrono::minutes(10), .most_restarts = 3}};
// For waits that should succeed: only a limit, never waited out when all goes well.
constexpr DaemonTimings kPatient{
    .probe_timeout = milliseconds(300),
    .ready_check = milliseconds(20),
    .ready_limit = std::chrono::seconds(30),
    .board_interval = milliseconds(30),
    .restarts = {.first_delay = milliseconds(20), .window = std::chrono::minutes(10), .most_restarts = 3}};

class SupervisorTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    fs::create_directories(root / "daemon");
    fs::create_directories(home);
  }

  void TearDown() override {
    workers.stop();
    workers.join();
    // End a fixture daemon that a test launched.
    const fs::path pid_file = home / "daemon.pid";
    if (fs::exists(pid_file)) testing::end_node_process(std::stoi(read_file(pid_file)));
  }

  // A supervisor of this test's daemon; every health it tells is kept in order.
  [[nodiscard]] DaemonSupervisor& supervisor(DaemonTimings timings = kQuick) {
    made.push_back(std::make_unique<DaemonSupervisor>(
        DaemonLocation{InstalledRoot{root}, node, std::string(kTestVersion)}, site(), scripts(),
        SupervisorServices{
            .poll =
                [this](std::uint16_t asked, const std::string& key) {
                  {
                    std::lock_guard guard(lock);
                    polled_keys.push_back(key);
                  }
                  if (answer_as_set) return answer.load();
                  // As a daemon would answer: a board when it listens.
                  return probe_listener(asked, milliseconds(300)) == Listener::own ? PollAnswer::board
                                                                                   : PollAnswer::no_listener;
                },
            .pause = workers.pauser(),
            .stop = workers.stop_token(),
            .when_stopped = workers.stop_waker(),
            .now = {},
        },
        timings));
    made.back()->on_health([this](const DaemonHealth& health) {
      std::lock_guard guard(lock);
      told.push_back(health);
    });
    return *made.back();
  }
  // Runs the supervisor's daemon thread until the test ends.
  void run(DaemonSupervisor& running) {
    ASSERT_TRUE(workers.start("daemon", [&running] { running.run(); }));
  }
  [[nodiscard]] std::vector<DaemonHealth> healths() const {
    std::lock_guard guard(lock);
    return told;
  }
  [[nodiscard]] std::vector<DaemonState> states() const {
    std::vector<DaemonState> seen;
    for (const auto& health : healths()) seen.push_back(health.state);
    return seen;
  }
  // Waits until the supervisor told a health that holds `pred`.
  [[nodiscard]] bool told_eventually(const std::function<bool(const DaemonHealth&)>& pred,
                                     milliseconds deadline = std::chrono::seconds(20)) const {
    return testing::eventually(
        [&] {
          for (const auto& health : healths())
            if (pred(health)) return true;
          return false;
        },
        deadline);
  }

  void use_port(std::uint16_t listening) { port = listening; }
  void script(const std::string& name, const std::string& source) {
    write_file(root / "daemon" / (name + ".mjs"), source);
  }
  void write_key(const std::string& key) { testing::replace_file(home / "key", key); }
  [[nodiscard]] std::string page(const std::string& key) const {
    return "http://127.0.0.1:" + std::to_string(port) + "/#key=" + key;
  }
  [[nodiscard]] DaemonProblem not_up() const {
    return {.kind = DaemonProblem::Kind::not_up, .path = home / "daemon.log"};
  }
  [[nodiscard]] DaemonProblem missing(const std::string& name) const {
    return {.kind = DaemonProblem::Kind::script_missing, .path = root / "daemon" / (name + ".mjs")};
  }

  fs::path root = temp.path() / "install";
  // No script runs in these tests unless a subclass finds a Node.js.
  std::optional<fs::path> node;
  [[nodiscard]] std::vector<std::string> keys_polled() const {
    std::lock_guard guard(lock);
    return polled_keys;
  }

  // What every poll answers once a test sets one; until then, a board whenever something listens.
  void answer_polls(PollAnswer given) {
    answer = given;
    answer_as_set = true;
  }
  std::atomic<PollAnswer> answer = PollAnswer::board;
  std::atomic<bool> answer_as_set = false;
  Workers workers;

 private:
  mutable std::mutex lock;
  std::vector<DaemonHealth> told;
  std::vector<std::string> polled_keys;
  std::vector<std::unique_ptr<DaemonSupervisor>> made;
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
