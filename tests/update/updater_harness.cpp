/*
 * Wraps the updater with scripted services for tests. Harness fills UpdaterServices with callbacks
 * that record each call by name, serve feed answers from a queue, and return answers the test has
 * set; it then builds the updater and keeps every change the updater reports. Threads runs each
 * started thread behind the held Gate, so a test decides when background work begins, and every
 * wait gives up after kDeadline instead of hanging. Recorded state sits behind lock_, and waiters
 * are woken through changed_ after each write. The PrintTo overloads let gtest print statuses,
 * problems and notices in failure messages.
 */
#include "updater_harness.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "keep_previous.h"

namespace ombrin {

// gtest finds these through argument-dependent lookup in the ombrin namespace. A value outside the
// named phases is printed as its number.
void PrintTo(ManualCheck phase, std::ostream* out) {
  switch (phase) {
    case ManualCheck::none:
      *out << "none";
      return;
    case ManualCheck::checking:
      *out << "checking";
      return;
  }
  *out << "ManualCheck(" << static_cast<int>(phase) << ")";
}

void PrintTo(const UpdateProblem& problem, std::ostream* out) {
  *out << "{kind " << static_cast<int>(problem.kind) << ", step " << static_cast<int>(problem.step) << ", \""
       << problem.cause << "\", " << problem.version << ", " << problem.other_version << "}";
}

void PrintTo(const UpdateStatus& status, std::ostream* out) {
  *out << "{" << status_json(status, std::nullopt) << ", error: ";
  if (status.error) PrintTo(*status.error, out);
  *out << ", manual_check: ";
  PrintTo(status.manual_check, out);
  *out << "}";
}

void PrintTo(const UpdateNotice& notice, std::ostream* out) {
  *out << "{kind " << static_cast<int>(notice.kind) << ", " << notice.version << ", " << notice.cause;
  if (notice.problem) PrintTo(*notice.problem, out);
  *out << "}";
}

}  // namespace ombrin

namespace ombrin::testing {

AvailableUpdate release(const std::string& version, const std::string& url, const std::string& signature) {
  // Each release gets the notes "notes for <version>" and no third field.
  return AvailableUpdate{version, "notes for " + version, std::nullopt, url, signature};
}

// After close, pass blocks until the gate is opened again or the deadline runs out.
void Gate::close() {
  std::lock_guard guard(lock_);
  open_ = false;
}

void Gate::open() {
  {
    std::lock_guard guard(lock_);
    open_ = true;
  }
  // Notifying after the lock is released means woken waiters do not block straight away on lock_.
  changed_.notify_all();
}

bool Gate::pass() {
  std::unique_lock guard(lock_);
  // Returns false if the deadline passes with the gate still closed; callers report a failure and
  // carry on.
  return changed_.wait_for(guard, kDeadline, [&] { return open_; });
}

Threads::~Threads() {
  // Opening the gate first is needed because threads still waiting in pass would otherwise delay
  // the join until the deadline.
  held.open();
  join_all();
}

ThreadStarter Threads::starter() {
  // Captures this, so the starter must not be used after Threads is destroyed.
  return [this](std::string name, std::function<void()> body) {
    return start(std::move(name), std::move(body));
  };
}

Status Threads::start(std::string name, std::function<void()> body) {
  // A refused start records no name, so started() does not count it.
  if (refuse) return fail("no thread for " + name);
  std::lock_guard guard(lock_);
  names_.push_back(std::move(name));
  // Each thread waits at the held gate before running its body. finished_ rises only after the
  // body returns, so wait_finished(n) means n bodies have completed.
  threads_.emplace_back([this, body = std::move(body)] {
    if (!held.pass()) ADD_FAILURE() << "a started thread was never let go";
    body();
    {
      std::lock_guard inner(lock_);
      ++finished_;
    }
    changed_.notify_all();
  });
  return {};
}

int Threads::started() const {
  std::lock_guard guard(lock_);
  return static_cast<int>(names_.size());
}

std::vector<std::string> Threads::names() const {
  std::lock_guard guard(lock_);
  return names_;
}

bool Threads::wait_finished(int count) {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, kDeadline, [&] { return finished_ >= count; });
}

// The threads are moved out under the lock and joined without it, because each finishing thread
// takes lock_ to count itself; joining while holding the lock would deadlock.
void Threads::join_all() {
  std::vector<std::thread> threads;
  {
    std::lock_guard guard(lock_);
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

// A release prepared beside the running copy whose swap the test scripts.
class ScriptedSwap final : public PreparedRelease {
 public:
  explicit ScriptedSwap(Harness& harness) : harness_(harness) {}
  // Records "swap" and then returns whatever the harness's swap callback answers.
  std::expected<InstallOutcome, InstallFailure> commit() override {
    harness_.record("swap");
    return harness_.swap();
  }

 private:
  Harness& harness_;
};

Harness::Harness(bool installed, UpdateDelays delays) {
  UpdaterServices services{
      .check_feed = [this]() -> FeedOutcome {
        std::lock_guard guard(lock_);
        ++feed_calls_;
        // Once the queue is empty, every further check gets std::nullopt.
        if (script_.empty()) return std::nullopt;
        FeedOutcome next = std::move(script_.front());
        script_.pop_front();
        return next;
      },
      .clean_up = [this] { record("clean up"); },
      .preflight = [this] { return preflight_answer; },
      .keep_previous =
          [this] {
            record("keep previous");
            // When an AppImage path is set, the previous copy is really kept, so record_download
            // can see the ".previous" file.
            if (appimage) keep_previous_copy(*appimage);
          },
      .download =
          [this](const AvailableUpdate& release, const TransferProgress& progress) {
            record_download();
            // The download waits at download_gate, so a test can hold it closed to look at the
            // state in the middle of a download.
            if (!download_gate.pass()) ADD_FAILURE() << "the download was never let go";
            return download(release, progress);
          },
      .discard_download = [this] { record("discard"); },
      .verify =
          [this](const AvailableUpdate& release, std::span<const std::uint8_t> bytes) {
            record("verify");
            return verify(release, bytes);
          },
      .prepare = [this](const AvailableUpdate& release, std::span<const std::uint8_t> bytes) -> Prepared {
        record("unpack");
        // Precedence runs in this order: a real prepare if set, then a scripted unpack failure,
        // then a swap scripted by the harness.
        if (prepare_real) return prepare_real(release, bytes);
        if (unpack_failure) return std::unexpected(*unpack_failure);
        return std::make_unique<ScriptedSwap>(*this);
      },
      .stop_daemon =
          [this] {
            record("stop");
            return stop_answer;
          },
      .start_daemon = [this] { record("start"); },
      .restart = [this](const AvailableUpdate&) { record("restart"); },
      .exit = [this] { record("exit"); },
      .refused_version =
          [this] {
            std::lock_guard guard(lock_);
            return refused;
          },
      .forget_refused_version =
          [this] {
            record("forget refused");
            std::lock_guard guard(lock_);
            refused.reset();
          },
      .start_thread = threads.starter(),
      .pause = [this](std::chrono::milliseconds delay) { return on_pause(delay); },
      .now =
          [this] {
            // Time is clock_ms read as milliseconds from the steady_clock epoch, so tests move
            // time forward by storing a new value.
            return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms.load()));
          },
  };
  // The updater is built after the services because every callback captures this; the change
  // listener is added only once the updater exists.
  updater_.emplace(kCurrentVersion, installed, std::move(services), delays);
  updater_->on_change([this](const UpdateChange& told) {
    // The status is read at the moment of notification and stored together with the notice and the
    // flags from that change.
    Change change{updater_->status(), told.notice, told.check, told.manual};
    {
      std::lock_guard guard(lock_);
      changes_.push_back(std::move(change));
    }
    changed_.notify_all();
  });
}

Harness::~Harness() {
  // Both gates are opened so that a download or thread still waiting can finish before the join;
  // otherwise each would wait out kDeadline.
  download_gate.open();
  threads.held.open();
  threads.join_all();
}

void Harness::feed(FeedOutcome outcome) {
  std::lock_guard guard(lock_);
  script_.push_back(std::move(outcome));
}

int Harness::feed_calls() const {
  std::lock_guard guard(lock_);
  return feed_calls_;
}

void Harness::offer(const std::string& version, const std::string& url, const std::string& signature) {
  feed(std::optional(release(version, url, signature)));
  // Queues one release, runs a check that must succeed, and then clears the changes so the test
  // sees only what follows.
  EXPECT_TRUE(updater_->check());
  forget_changes();
}

void Harness::record(const std::string& call) {
  {
    std::lock_guard guard(lock_);
    calls_.push_back(call);
  }
  changed_.notify_all();
}

void Harness::record_download() {
  // A snapshot taken at the start of the download: the status, and whether the AppImage's
  // ".previous" copy already exists, which shows that keep_previous ran before the download.
  SeenAtDownload seen{updater_->status(),
                      appimage && std::filesystem::exists(appimage->string() + ".previous")};
  // Assigned under the lock before anyone is told, so a waiter always finds it.
  {
    std::lock_guard guard(lock_);
    calls_.push_back("download");
    seen_ = std::move(seen);
  }
  changed_.notify_all();
}

std::vector<std::string> Harness::calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

int Harness::count(const std::string& call) const {
  std::lock_guard guard(lock_);
  return static_cast<int>(std::ranges::count(calls_, call));
}

bool Harness::wait_for_call(const std::string& call, int times) {
  std::unique_lock guard(lock_);
  // Returns true once the call has been recorded at least the given number of times, or false at
  // the deadline.
  return changed_.wait_for(guard, kDeadline, [&] { return std::ranges::count(calls_, call) >= times; });
}

std::optional<SeenAtDownload> Harness::seen_at_download() const {
  std::lock_guard guard(lock_);
  return seen_;
}

std::vector<Change> Harness::changes() const {
  std::lock_guard guard(lock_);
  return changes_;
}

std::vector<UpdateNotice> Harness::notices() const {
  std::vector<UpdateNotice> notices;
  // Only changes that carry a notice contribute to the list, in the order they were reported.
  for (const auto& change : changes())
    if (change.notice) notices.push_back(*change.notice);
  return notices;
}

void Harness::forget_changes() {
  std::lock_guard guard(lock_);
  changes_.clear();
}

}  // namespace ombrin::testing
