#include "daemon/supervisor.h"

#include "base/text.h"
#include "daemon/launch.h"
#include "url/url.h"

namespace ombrin {
namespace {

// Polls that must fail in a row before the daemon counts as gone or silent: one lost poll is no outage.
constexpr int kPollsToTell = 2;

std::unexpected<DaemonProblem> problem(DaemonProblem::Kind kind, std::string text = {},
                                       std::filesystem::path path = {}) {
  return std::unexpected(DaemonProblem{.kind = kind, .path = std::move(path), .text = std::move(text)});
}

}  // namespace

std::string daemon_page_address(std::uint16_t port, const std::string& key) {
  return "http://127.0.0.1:" + std::to_string(port) + "/#key=" + key;
}

std::string script_output(const CapturedRun& run) {
  const std::string joined = valid_utf8(run.out) + valid_utf8(run.err);
  return std::string(trim_whitespace(joined));
}

// Holds the operation lock, and tells polls and the daemon thread that an operation runs.
class DaemonSupervisor::Operation {
 public:
  explicit Operation(DaemonSupervisor& supervisor) : supervisor_(supervisor), held_(supervisor.operation_) {
    std::lock_guard guard(supervisor_.lock_);
    ++supervisor_.operations_;
    ++supervisor_.generation_;
  }
  ~Operation() {
    {
      std::lock_guard guard(supervisor_.lock_);
      --supervisor_.operations_;
      ++supervisor_.generation_;
    }
    supervisor_.waiter_.wake();
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

 private:
  DaemonSupervisor& supervisor_;
  std::lock_guard<std::mutex> held_;
};

DaemonSupervisor::DaemonSupervisor(DaemonLocation location, DaemonSite site, ScriptEnvironment environment,
                                   SupervisorServices services, DaemonTimings timings)
    : location_(std::move(location)),
      site_(std::move(site)),
      environment_(std::move(environment)),
      services_(std::move(services)),
      timings_(timings),
      restarts_(timings.restarts) {}

void DaemonSupervisor::on_health(std::function<void(const DaemonHealth&)> listener) {
  listener_ = std::move(listener);
}

DaemonHealth DaemonSupervisor::health() const {
  std::lock_guard guard(lock_);
  return health_;
}

Listener DaemonSupervisor::probe() const { return probe_listener(site_.port, timings_.probe_timeout); }

DaemonSupervisor::Clock::time_point DaemonSupervisor::now() const {
  return services_.now ? services_.now() : Clock::now();
}

// ---- what the listener hears

void DaemonSupervisor::set_health(DaemonHealth next) {
  if (next == health_) return;
  health_ = std::move(next);
  // Told under the lock, so listeners hear every change in the order it happened.
  if (listener_) listener_(health_);
}

void DaemonSupervisor::set_down(DownCause cause, std::optional<DaemonProblem> why) {
  set_health({.state = DaemonState::stopped, .cause = cause, .problem = std::move(why)});
}

DaemonSupervisor::Outcome DaemonSupervisor::set_problem(DaemonProblem why) {
  set_down(DownCause::problem, why);
  return std::unexpected(std::move(why));
}

bool DaemonSupervisor::child_running() const { return child_ && !child_->ended(); }

// A daemon that Ombrin launched has ended; lock_ is held.
void DaemonSupervisor::child_ended(const ChildExit& exit) {
  child_.reset();
  if (child_may_end_ || held_down_) return;
  restart_at_.reset();
  if (exit.clean()) return set_down(DownCause::exited);
  const auto delay = restarts_.after_crash(now());
  if (!delay) return set_down(DownCause::keeps_crashing);
  restart_at_ = Clock::now() + *delay;
  set_health({.state = DaemonState::stopped, .cause = DownCause::crashed, .retry_in = *delay});
  waiter_.wake();
}

DaemonSupervisor::Outcome DaemonSupervisor::open_page(const std::string& key) {
  auto page = url::parse(daemon_page_address(site_.port, key));
  if (!page) return set_problem({.kind = DaemonProblem::Kind::page_unusable, .text = page.error()});
  page_key_ = key;
  unanswered_polls_ = closed_polls_ = 0;
  restart_at_.reset();
  set_health({.state = DaemonState::ready, .page = page->href()});
  return {};
}

// ---- the daemon thread

void DaemonSupervisor::run() {
  if (services_.stop.stop_requested()) return;
  // Without it a stop is seen at the next poll at the latest.
  const StopWake wake_on_stop =
      services_.when_stopped ? services_.when_stopped([this] { waiter_.wake(); }) : nullptr;
  {
    Operation opening(*this);
    (void)bring_up();
  }
  auto next_poll = Clock::now() + timings_.board_interval;
  while (!services_.stop.stop_requested()) {
    std::shared_ptr<ChildProcess> child;
    auto until = next_poll;
    {
      std::lock_guard guard(lock_);
      child = child_;
      if (restart_at_ && *restart_at_ < until) until = *restart_at_;
    }
    if (const auto left = until - Clock::now(); left > Clock::duration::zero())
      waiter_.wait(child.get(), std::chrono::ceil<std::chrono::milliseconds>(left));
    if (services_.stop.stop_requested()) break;

    bool restart_due = false;
    {
      std::lock_guard guard(lock_);
      if (child && child == child_)
        if (const auto exit = child->ended()) child_ended(*exit);
      restart_due = restart_at_ && Clock::now() >= *restart_at_ && operations_ == 0 && !held_down_;
      if (restart_due) restart_at_.reset();
    }
    if (restart_due) {
      Operation again(*this);
      (void)bring_up();
      next_poll = Clock::now() + timings_.board_interval;
    } else if (Clock::now() >= next_poll) {
      poll_once();
      next_poll = Clock::now() + timings_.board_interval;
    }
  }
}

void DaemonSupervisor::poll_once() {
  unsigned generation = 0;
  {
    std::lock_guard guard(lock_);
    if (operations_ > 0) return;
    generation = generation_;
  }
  const std::optional<std::string> key = read_key(site_);
  PollAnswer answer = PollAnswer::no_answer;
  if (key) {
    answer = services_.poll(site_.port, *key);
  } else {
    // Without a key there is nothing to ask: whether something listens is all there is to know.
    const Listener who = probe();
    answer = who == Listener::none  ? PollAnswer::no_listener
             : who == Listener::own ? PollAnswer::no_answer
                                    : PollAnswer::foreign;
  }

  std::lock_guard guard(lock_);
  // An operation that started meanwhile changes the daemon on purpose: this poll says nothing of it.
  if (generation != generation_ || operations_ > 0) return;
  const DaemonState state = health_.state;
  switch (answer) {
    case PollAnswer::board:
      // A daemon that came back, or one that restarted with a new key, gets its page opened afresh.
      if (state != DaemonState::ready || *key != page_key_) (void)open_page(*key);
      unanswered_polls_ = closed_polls_ = 0;
      return;
    case PollAnswer::no_listener:
      unanswered_polls_ = 0;
      if (++closed_polls_ < kPollsToTell || state == DaemonState::stopped) return;
      // One of ours that lives on without its port is there, but silent; its end is told when it comes.
      if (child_running()) return set_health({.state = DaemonState::not_answering});
      return set_down(DownCause::vanished);
    case PollAnswer::no_answer:
    case PollAnswer::unusable:
      closed_polls_ = 0;
      if (++unanswered_polls_ < kPollsToTell || state == DaemonState::not_answering) return;
      return set_health({.state = DaemonState::not_answering});
    case PollAnswer::foreign:
      (void)set_problem({.kind = DaemonProblem::Kind::foreign_listener, .port = site_.port});
      return;
  }
}

// ---- operations

DaemonSupervisor::Outcome DaemonSupervisor::bring_up() {
  switch (probe()) {
    case Listener::foreign: {
      std::lock_guard guard(lock_);
      return set_problem({.kind = DaemonProblem::Kind::foreign_listener, .port = site_.port});
    }
    case Listener::own:
      break;
    case Listener::none: {
      std::lock_guard guard(lock_);
      // One that Ombrin launched and that is still on its way up is waited for, not launched twice.
      if (child_running()) break;
      if (child_)
        if (const auto exit = child_->ended()) child_ended(*exit);
      auto launched = launch_daemon(location_, site_, environment_);
      if (!launched) return set_problem(launched.error());
      child_ = std::move(*launched);
      child_may_end_ = false;
      break;
    }
  }
  {
    std::lock_guard guard(lock_);
    set_health({.state = DaemonState::starting});
  }
  return await_ready();
}

DaemonSupervisor::Outcome DaemonSupervisor::await_ready() {
  const auto started = Clock::now();
  while (true) {
    const Listener who = probe();
    if (who == Listener::foreign) {
      std::lock_guard guard(lock_);
      return set_problem({.kind = DaemonProblem::Kind::foreign_listener, .port = site_.port});
    }
    if (who == Listener::own)
      if (auto key = read_key(site_)) {
        std::lock_guard guard(lock_);
        return open_page(*key);
      }
    {
      std::lock_guard guard(lock_);
      // A daemon of ours that ends on its way up is told as any other end.
      if (child_)
        if (const auto exit = child_->ended()) {
          child_ended(*exit);
          return problem(DaemonProblem::Kind::not_up, {}, site_.log_file());
        }
    }
    if (Clock::now() - started > timings_.ready_limit) {
      std::lock_guard guard(lock_);
      return set_problem({.kind = DaemonProblem::Kind::not_up, .path = site_.log_file()});
    }
    if (!services_.pause(timings_.ready_check))
      return problem(DaemonProblem::Kind::not_up, {}, site_.log_file());
  }
}

bool DaemonSupervisor::await_listening() {
  const auto started = Clock::now();
  while (!(probe() == Listener::own && read_key(site_))) {
    {
      std::lock_guard guard(lock_);
      if (!child_running()) return false;
    }
    if (Clock::now() - started > timings_.ready_limit || !services_.pause(timings_.ready_check)) return false;
  }
  return true;
}

// After an operation that did not end as hoped: what is there now.
void DaemonSupervisor::look_again() {
  const Listener who = probe();
  const auto key = read_key(site_);
  std::lock_guard guard(lock_);
  if (child_)
    if (const auto exit = child_->ended()) child_ended(*exit);
  // A daemon of ours that was asked to end and did not is still the daemon: its end is news again.
  child_may_end_ = false;
  if (who == Listener::own && key) {
    (void)open_page(*key);
  } else if (who == Listener::own) {
    set_health({.state = DaemonState::not_answering});
  } else if (who == Listener::foreign) {
    (void)set_problem({.kind = DaemonProblem::Kind::foreign_listener, .port = site_.port});
  } else if (health_.state != DaemonState::stopped) {
    set_down(DownCause::vanished);
  }
}

std::expected<CapturedRun, DaemonProblem> DaemonSupervisor::run_script(Script script) {
  auto command = daemon_command(location_, site_, environment_, script);
  if (!command) return std::unexpected(command.error());
  auto ran = run_captured(*command);
  if (!ran) return problem(DaemonProblem::Kind::script_not_run, ran.error());
  return std::move(*ran);
}

DaemonSupervisor::Outcome DaemonSupervisor::start() {
  {
    std::lock_guard guard(lock_);
    held_down_ = false;
    restart_at_.reset();
    restarts_.reset();
  }
  Operation operation(*this);
  return bring_up();
}

DaemonSupervisor::Outcome DaemonSupervisor::restart() {
  Operation operation(*this);
  {
    std::lock_guard guard(lock_);
    held_down_ = false;
    restart_at_.reset();
  }
  switch (probe()) {
    case Listener::none: {
      {
        std::lock_guard guard(lock_);
        restarts_.reset();
      }
      return bring_up();
    }
    case Listener::foreign: {
      std::lock_guard guard(lock_);
      return set_problem({.kind = DaemonProblem::Kind::foreign_listener, .port = site_.port});
    }
    case Listener::own:
      break;
  }
  {
    std::lock_guard guard(lock_);
    child_may_end_ = true;
    set_health({.state = DaemonState::restarting});
  }
  auto ran = run_script(Script::restart);
  // One probe right after the script: a restart script must leave the new daemon listening.
  if (!ran || !ran->succeeded() || probe() != Listener::own) {
    look_again();
    if (!ran) return std::unexpected(ran.error());
    return problem(DaemonProblem::Kind::script_failed, script_output(*ran));
  }
  {
    // The new daemon is the script's: Ombrin learns of its end through the polls.
    std::lock_guard guard(lock_);
    if (child_)
      if (const auto exit = child_->ended()) child_ended(*exit);
  }
  return await_ready();
}

DaemonSupervisor::Outcome DaemonSupervisor::stop() {
  {
    std::lock_guard guard(lock_);
    held_down_ = true;
    restart_at_.reset();
  }
  waiter_.wake();
  Operation operation(*this);
  // A daemon of ours still on its way up would not hear the stop script: it is stopped once it listens.
  (void)await_listening();
  {
    std::lock_guard guard(lock_);
    child_may_end_ = true;
    set_health({.state = DaemonState::stopping});
  }
  auto ran = run_script(Script::stop);
  if (!ran || !ran->succeeded()) {
    look_again();
    if (!ran) return std::unexpected(ran.error());
    return problem(DaemonProblem::Kind::script_failed, script_output(*ran));
  }
  std::lock_guard guard(lock_);
  set_down(DownCause::stopped);
  return {};
}

}  // namespace ombrin
