#pragma once
// The daemon's supervisor: brings the daemon up (adopting one of this user that listens, or launching it),
// follows its health for the rest of the run, starts one that it launched again when that one crashes, and
// stops and restarts it through the daemon's own scripts. It answers outcomes and tells one listener every
// change of health; putting them into words is the application's business.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "base/thread.h"
#include "daemon/health.h"
#include "daemon/listener.h"
#include "daemon/location.h"
#include "daemon/problem.h"
#include "daemon/process.h"
#include "daemon/restart_policy.h"
#include "daemon/script.h"
#include "daemon/site.h"

namespace ombrin {

struct DaemonTimings {
  // How long the listening probe waits for a connection.
  std::chrono::milliseconds probe_timeout{300};
  // Between readiness checks.
  std::chrono::milliseconds ready_check{250};
  // Readiness is given up only once more than this has passed.
  std::chrono::milliseconds ready_limit{40'000};
  // Between polls of the board.
  std::chrono::milliseconds board_interval{4000};
  RestartPolicy::Limits restarts{};
};

// What came of asking the daemon for its board once.
enum class PollAnswer {
  board,        // it answered with a board
  no_listener,  // nothing listens on the port
  no_answer,    // something of this user listens, but no board came in time
  unusable,     // it answered, but not with a board
  foreign,      // another user's program accepted the connection
};

struct SupervisorServices {
  // Asks the daemon at the port for its board with the key; the board itself goes where the caller sends it.
  std::function<PollAnswer(std::uint16_t port, const std::string& key)> poll;
  // The waits between readiness checks; false ends them.
  Pause pause;
  // Asked when Ombrin ends: run() returns, and the wait under way with it, which this wakes.
  std::stop_token stop;
  WhenStopped when_stopped;
  // When a crash happened, for the restart allowance; the steady clock when unset.
  std::function<std::chrono::steady_clock::time_point()> now;
};

// "http://127.0.0.1:{port}/#key={key}", before it is parsed.
[[nodiscard]] std::string daemon_page_address(std::uint16_t port, const std::string& key);
// What a stop or restart script said: its outputs decoded, joined and trimmed.
[[nodiscard]] std::string script_output(const CapturedRun& run);

class DaemonSupervisor {
 public:
  using Outcome = std::expected<void, DaemonProblem>;

  DaemonSupervisor(DaemonLocation location, DaemonSite site, ScriptEnvironment environment,
                   SupervisorServices services, DaemonTimings timings = {});
  DaemonSupervisor(const DaemonSupervisor&) = delete;
  DaemonSupervisor& operator=(const DaemonSupervisor&) = delete;

  [[nodiscard]] const DaemonLocation& location() const { return location_; }
  [[nodiscard]] const DaemonSite& site() const { return site_; }
  // Set once, before run(): told every change of health, in order, from the thread that made it. It must
  // not call back into the supervisor.
  void on_health(std::function<void(const DaemonHealth&)> listener);
  [[nodiscard]] DaemonHealth health() const;

  // The daemon thread: brings the daemon up, then follows it until the stop token. Polls the board every
  // interval; a daemon of this user that listens again, whoever started it, is taken up at the next poll.
  void run();

  // Any thread. Operations run one at a time, with each other and with run()'s own starts.
  // Adopts a daemon that listens, or launches one, and waits until it is ready; the restart allowance of a
  // daemon that kept crashing starts afresh.
  [[nodiscard]] Outcome start();
  // Runs the restart script and waits until the new daemon is ready; one that is not running is started.
  [[nodiscard]] Outcome restart();
  // Waits for a start or a restart under way and for a daemon it launched to come up, then runs the stop
  // script. The daemon is then not started again on Ombrin's own until start().
  [[nodiscard]] Outcome stop();

 private:
  class Operation;
  using Clock = std::chrono::steady_clock;

  [[nodiscard]] Listener probe() const;
  [[nodiscard]] Clock::time_point now() const;
  // The steps of the operations; the operation lock is held.
  [[nodiscard]] Outcome bring_up();
  [[nodiscard]] Outcome await_ready();
  [[nodiscard]] bool await_listening();
  [[nodiscard]] std::expected<CapturedRun, DaemonProblem> run_script(Script script);
  void look_again();
  void poll_once();
  // With lock_ held.
  void set_health(DaemonHealth next);
  void set_down(DownCause cause, std::optional<DaemonProblem> problem = std::nullopt);
  [[nodiscard]] Outcome set_problem(DaemonProblem problem);
  void child_ended(const ChildExit& exit);
  [[nodiscard]] bool child_running() const;
  [[nodiscard]] Outcome open_page(const std::string& key);

  const DaemonLocation location_;
  const DaemonSite site_;
  const ScriptEnvironment environment_;
  const SupervisorServices services_;
  const DaemonTimings timings_;
  std::function<void(const DaemonHealth&)> listener_;
  Waiter waiter_;

  // Held for the whole of an operation.
  std::mutex operation_;
  // Everything below.
  mutable std::mutex lock_;
  DaemonHealth health_;
  std::string page_key_;
  // The daemon Ombrin launched, until it is known how it ended.
  std::shared_ptr<ChildProcess> child_;
  // Ombrin asked that daemon to end: its end is no crash.
  bool child_may_end_ = false;
  // Ombrin stopped the daemon: it is not started again on Ombrin's own.
  bool held_down_ = false;
  RestartPolicy restarts_;
  std::optional<Clock::time_point> restart_at_;
  // Operations under way, and a count bumped by each, so a poll that overlaps one is not taken for the truth.
  int operations_ = 0;
  unsigned generation_ = 0;
  int unanswered_polls_ = 0, closed_polls_ = 0;
};

}  // namespace ombrin
