#pragma once
// The self-updater: when Ombrin looks for a newer release, and how a found release is installed. It keeps
// the one update record, answers its status, and tells one listener after every change. It reports data;
// the application words it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "base/http.h"
#include "base/result.h"
#include "base/thread.h"
#include "update/feed.h"
#include "update/install_steps.h"
#include "update/status.h"

namespace ombrin {

struct UpdateDelays {
  std::chrono::milliseconds first_check = std::chrono::seconds(20);
  std::chrono::milliseconds between_checks = std::chrono::seconds(1800);
  // A release found longer ago than this is asked for again before it is installed: the feed may have
  // withdrawn it meanwhile.
  std::chrono::milliseconds confirm_after = std::chrono::minutes(5);
};

// Something the updater has to tell the user as a desktop notice.
struct UpdateNotice {
  enum class Kind {
    release_ready,       // version
    not_updated,         // problem: the install failed, or the release was withdrawn
    daemon_not_stopped,  // cause: the stop's failure text
    rolled_back,         // problem
  };
  Kind kind = Kind::release_ready;
  std::string version;
  std::optional<UpdateProblem> problem;
  std::string cause;
  bool operator==(const UpdateNotice&) const = default;
};

// How a check ended, for the short while the tray item tells it.
enum class CheckOutcome { found, nothing_newer, failed };

// One change of the status, with what it means beyond the status itself.
struct UpdateChange {
  std::optional<UpdateNotice> notice;
  std::optional<CheckOutcome> check;
  bool manual = false;  // the check was asked for from the tray
};

// Why the page's install request was refused.
struct InstallRefusal {
  enum class Kind { not_installed, nothing_pending, blocked, no_thread };
  Kind kind = Kind::not_installed;
  std::string cause;   // no_thread: the system's text
  PlaceProblem place;  // blocked: why
};

// What the updater works with; the application wires the real ones.
struct UpdaterServices {
  std::function<FeedOutcome()> check_feed;
  // Removes what an interrupted install left; run once when the update loop starts.
  std::function<void()> clean_up;
  // What an install needs of the place it replaces, checked before anything is stopped.
  std::function<std::expected<void, PlaceProblem>()> preflight;
  // Copies what an install would overwrite, before anything else happens; failures are its own.
  std::function<void()> keep_previous;
  // Fetches the release file, going on from what an earlier attempt left, telling how far it got.
  std::function<Result<std::string>(const AvailableUpdate&, const TransferProgress&)> download;
  // Forgets what was downloaded of a release that went in or is no longer offered.
  std::function<void()> discard_download;
  // Checks the downloaded release against its signature before anything is stopped.
  std::function<Status(const AvailableUpdate&, std::span<const std::uint8_t>)> verify;
  // Writes the verified release beside the running copy, touching nothing that runs.
  std::function<Prepared(const AvailableUpdate&, std::span<const std::uint8_t>)> prepare;
  std::function<Status()> stop_daemon;
  // Starts the daemon again after an install that stopped it and then failed.
  std::function<void()> start_daemon;
  // Ends this process and starts the new copy of `release`, which must show it came up.
  std::function<void(const AvailableUpdate& release)> restart;
  // Ends the process after a hand-over to an installer; never returns.
  std::function<void()> exit;
  // The release that was put back because it did not start: never offered again, and forgotten once a
  // newer one appears.
  std::function<std::optional<std::string>()> refused_version;
  std::function<void()> forget_refused_version;
  ThreadStarter start_thread;
  // The waits of the update loop.
  Pause pause;
  // The clock that spaces progress reports and ages found releases; the steady clock when unset.
  std::function<std::chrono::steady_clock::time_point()> now;
};

using UpdateListener = std::function<void(const UpdateChange& change)>;

class Updater {
 public:
  // `installed`: the installed application, which checks and updates itself; a development run never does.
  Updater(std::string current_version, bool installed, UpdaterServices services, UpdateDelays delays = {});
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Set once, before any other call: told, without any lock held, after every change of the status.
  void on_change(UpdateListener listener);
  [[nodiscard]] UpdateStatus status() const;

  // Runs one check on this thread and records its outcome: what the feed offers now replaces what was
  // pending, nothing included. Answers whether a release is pending after it.
  bool check(bool manual = false);
  // The update-loop thread: checks 20 s after start, then every 1800 s, until the pause says to end; a
  // development run returns at once.
  void run_loop();
  // A click on the tray's update item: installs what is pending, or checks.
  void check_now();
  // The page's install_update: at once on a thread of its own, or once Streams are idle.
  [[nodiscard]] std::expected<void, InstallRefusal> request_install(bool when_idle);
  // Run for every applied board: starts the install the user asked for once no Stream runs.
  void idle_release(bool any_stream_running);
  // Installs the pending release; ends or restarts the process on success.
  void install_pending();
  // At start: `failed` did not come up and this copy, `restored`, was put back in its place.
  void report_rollback(const std::string& failed, const std::string& restored);

 private:
  using Clock = std::chrono::steady_clock;
  [[nodiscard]] Clock::time_point now() const;
  void changed(const UpdateChange& change = {}) const;
  // Why this installed copy cannot update itself; none when it can.
  [[nodiscard]] std::optional<PlaceProblem> blocked() const;
  // The feed's answer, without the release that was put back.
  [[nodiscard]] FeedOutcome ask_feed() const;
  void set_manual_check(ManualCheck phase);
  [[nodiscard]] std::expected<void, InstallRefusal> start_install();
  // Asks the feed whether `release` is still offered, taking its fresh record; tells when not.
  [[nodiscard]] bool still_offered(AvailableUpdate& release);
  void install_failed(const InstallFailure& failure);
  // Ends the install in flight with that problem, told as "not updated".
  void fail_install(UpdateProblem problem);
  void stop_daemon_reporting();
  void download_progressed(std::size_t received, std::optional<std::size_t> total);
  void discard_download() const;

  const std::string current_version_;
  const bool installed_;
  const UpdaterServices services_;
  const UpdateDelays delays_;
  UpdateListener listener_;

  // Every field below is read and written with the lock held; it is never held across slow work.
  mutable std::mutex lock_;
  std::optional<AvailableUpdate> pending_;
  Clock::time_point found_at_;
  std::optional<UpdateProblem> error_;
  bool when_idle_ = false;
  bool installing_ = false;
  std::optional<int> progress_;
  Clock::time_point progress_shown_at_;
  ManualCheck manual_check_ = ManualCheck::none;
};

}  // namespace ombrin
