#pragma once
// An Updater wired to scripted services that record what they were asked, for the check and install
// tests. Threads it starts are real, and all of them have ended before the Updater goes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ca.h"
#include "update/updater.h"
#include "update/updater_request.h"

namespace ombrin {

// Readable values in failure messages.
void PrintTo(ManualCheck phase, std::ostream* out);
void PrintTo(const UpdateStatus& status, std::ostream* out);
void PrintTo(const UpdateNotice& notice, std::ostream* out);
void PrintTo(const UpdateProblem& problem, std::ostream* out);

}  // namespace ombrin

namespace ombrin::testing {

class ScriptedSwap;
inline constexpr std::chrono::seconds kDeadline{20};

// The real client, trusting the test's own certificate authority.
[[nodiscard]] inline HttpGet trusting(const TestCa& ca) {
  return [bundle = ca.ca_cert](const HttpRequest& request) {
    HttpRequest trusted = request;
    trusted.ca_file = bundle;
    return http_get(trusted);
  };
}
// The running version of every harness; the releases the tests offer need not be newer, as the feed
// is what compares versions.
inline const std::string kCurrentVersion = "1.0.0";

// A release as a check finds it.
AvailableUpdate release(const std::string& version, const std::string& url = "https://example.test/r.tar.gz",
                        const std::string& signature = "sig");

// Holds whoever passes until the test opens it.
class Gate {
 public:
  void close();
  void open();
  // Waits until open, at most kDeadline; answers whether it opened.
  bool pass();

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = true;
};

// The thread service: starts real threads that the test can count, hold back, wait for and join.
class Threads {
 public:
  Threads() = default;
  Threads(const Threads&) = delete;
  Threads& operator=(const Threads&) = delete;
  ~Threads();

  [[nodiscard]] ThreadStarter starter();
  Status start(std::string name, std::function<void()> body);
  [[nodiscard]] int started() const;
  [[nodiscard]] std::vector<std::string> names() const;
  // Waits until `count` bodies have returned, at most kDeadline.
  bool wait_finished(int count);
  void join_all();

  // While closed, started threads wait before running their body, so several can be let go at once.
  Gate held;
  // Fails every start while set, as when the system has no thread to give.
  std::atomic<bool> refuse = false;

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
  std::vector<std::string> names_;
  int finished_ = 0;
};

// One change the listener was told of, with the status read right after it.
struct Change {
  UpdateStatus status;
  std::optional<UpdateNotice> notice;
  std::optional<CheckOutcome> check;
  bool manual = false;
};

// What the download service saw as it began.
struct SeenAtDownload {
  UpdateStatus status;
  bool previous_kept = false;  // "<appimage>.previous" existed
};

class Harness {
 public:
  explicit Harness(bool installed = true, UpdateDelays delays = {});
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  // Lets every held thread go and joins it while the Updater and the recorders still exist.
  ~Harness();

  [[nodiscard]] Updater& updater() { return *updater_; }
  [[nodiscard]] UpdateStatus status() const { return updater_->status(); }

  // The feed answers these in order, then "no newer release".
  void feed(FeedOutcome outcome);
  [[nodiscard]] int feed_calls() const;
  // Makes `version` pending through a check, then forgets the changes that check caused.
  void offer(const std::string& version = "1.2.3", const std::string& url = "https://example.test/r.tar.gz",
             const std::string& signature = "sig");

  // The services called, in order: "clean up", "keep previous", "download", "discard", "verify",
  // "unpack", "stop", "swap", "start", "restart", "exit", "forget refused".
  [[nodiscard]] std::vector<std::string> calls() const;
  [[nodiscard]] int count(const std::string& call) const;
  // Waits until `call` was made `times` times, at most kDeadline.
  bool wait_for_call(const std::string& call, int times);
  [[nodiscard]] std::optional<SeenAtDownload> seen_at_download() const;

  [[nodiscard]] std::vector<Change> changes() const;
  [[nodiscard]] std::vector<UpdateNotice> notices() const;
  void forget_changes();

  // The services' answers; set them before the call that uses them.
  std::function<Result<std::string>(const AvailableUpdate&, const TransferProgress&)> download =
      [](const AvailableUpdate&, const TransferProgress&) { return Result<std::string>("release bytes"); };
  // The updater's clock, in milliseconds from an arbitrary start.
  std::atomic<long> clock_ms{0};
  Status stop_answer;
  std::function<Status(const AvailableUpdate&, std::span<const std::uint8_t>)> verify =
      [](const AvailableUpdate&, std::span<const std::uint8_t>) { return Status(); };
  // What the place to install into allows.
  std::expected<void, PlaceProblem> preflight_answer;
  // What writing the release beside the running copy answers (nothing: it went well), and then the
  // swap; the real ones when `prepare_real` is set.
  std::optional<InstallFailure> unpack_failure;
  std::function<std::expected<InstallOutcome, InstallFailure>()> swap = [] {
    return std::expected<InstallOutcome, InstallFailure>(InstallOutcome::replaced);
  };
  std::function<Prepared(const AvailableUpdate&, std::span<const std::uint8_t>)> prepare_real;
  // The release that was put back after it did not start.
  std::optional<std::string> refused;
  // The pause service: never waits; answering false ends the update loop.
  std::function<bool(std::chrono::milliseconds)> on_pause = [](std::chrono::milliseconds) { return true; };
  // The running AppImage, which the keep-previous service copies aside as production does.
  std::optional<std::filesystem::path> appimage;
  // Holds every download until the test opens it.
  Gate download_gate;
  Threads threads;

 private:
  friend class ScriptedSwap;
  void record(const std::string& call);
  void record_download();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<FeedOutcome> script_;
  int feed_calls_ = 0;
  std::vector<std::string> calls_;
  std::optional<SeenAtDownload> seen_;
  std::vector<Change> changes_;
  // Made last, once everything its services use exists.
  std::optional<Updater> updater_;
};

}  // namespace ombrin::testing
