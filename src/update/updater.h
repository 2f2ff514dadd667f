#pragma once
// The self-updater: when Ombrin looks for a newer release, and how a found release is installed. It keeps
// the one update record, answers its status, and tells one listener after every change.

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
#include "update/status.h"

namespace ombrin {

struct UpdateDelays {
  std::chrono::milliseconds first_check = std::chrono::seconds(20);
  std::chrono::milliseconds between_checks = std::chrono::seconds(1800);
  std::chrono::milliseconds up_to_date_shown = std::chrono::seconds(6);
};

// Something the updater has to tell the user as a desktop notice.
struct UpdateNotice {
  std::string title;
  std::string body;
  bool operator==(const UpdateNotice&) const = default;
};

// How a verified release went in: it replaced this copy in place (the process restarts), or an installer
// took over (the process ends).
enum class InstallOutcome { replaced, handed_over };

// What the updater works with; the application wires the real ones.
struct UpdaterServices {
  std::function<FeedOutcome()> check_feed;
  // Removes what an interrupted install left; run once when the update loop starts.
  std::function<void()> clean_up;
  // What an install needs of the place it replaces, checked before anything is stopped.
  std::function<Status()> preflight;
  // Copies what an install would overwrite, before anything else happens; failures are its own.
  std::function<void()> keep_previous;
  // Fetches the release file, telling how far it got as it goes.
  std::function<Result<std::string>(const AvailableUpdate&, const TransferProgress&)> download;
  // Checks the downloaded release against its signature before anything is stopped.
  std::function<Status(const AvailableUpdate&, std::span<const std::uint8_t>)> verify;
  std::function<Status()> stop_daemon;
  // Starts the daemon again after an install that stopped it and then failed.
  std::function<void()> start_daemon;
  // Verifies the release and puts it in place, or hands it to an installer.
  std::function<Result<InstallOutcome>(const AvailableUpdate&, std::span<const std::uint8_t>)> install;
  // Ends the process and starts the new copy.
  std::function<void()> restart;
  // Ends the process after a hand-over to an installer; never returns.
  std::function<void()> exit;
  ThreadStarter start_thread;
  // The waits of the update loop and of the "up to date" text.
  Pause pause;
  // The clock that spaces the progress reports of a download; the steady clock when unset.
  std::function<std::chrono::steady_clock::time_point()> now;
};

using UpdateListener = std::function<void(const std::optional<UpdateNotice>& notice)>;

class Updater {
 public:
  // `installed`: the installed application, which checks and updates itself; a development run never does.
  Updater(std::string current_version, bool installed, UpdaterServices services, UpdateDelays delays = {});
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Set once, before any other call: told, without any lock held, after every change of the status.
  void on_change(UpdateListener listener);
  [[nodiscard]] UpdateStatus status() const;

  // Runs one check on this thread and records its outcome; answers whether a release is pending after it.
  bool check();
  // The update-loop thread: checks 20 s after start, then every 1800 s, until the pause says to end; a
  // development run returns at once.
  void run_loop();
  // A click on the tray's update item: installs what is pending, or checks with interim texts.
  void check_now();
  // The page's install_update: at once on a thread of its own, or once Streams are idle. Fails when there
  // is nothing to install, in a development run, or when no thread can be started for it.
  [[nodiscard]] Status request_install(bool when_idle);
  // Run for every applied board: starts the install the user asked for once no Stream runs.
  void idle_release(bool any_stream_running);
  // Installs the pending release; ends or restarts the process on success.
  void install_pending();

 private:
  void changed(const std::optional<UpdateNotice>& notice = std::nullopt) const;
  // Why this installed copy cannot update itself; none when it can.
  [[nodiscard]] std::optional<std::string> blocked() const;
  void set_manual_check(ManualCheck phase);
  [[nodiscard]] Status start_install();
  void install_failed(const std::string& reason);
  void stop_daemon_reporting();
  void download_progressed(std::size_t received, std::optional<std::size_t> total);

  const std::string current_version_;
  const bool installed_;
  const UpdaterServices services_;
  const UpdateDelays delays_;
  UpdateListener listener_;

  // Every field below is read and written with the lock held; it is never held across slow work.
  mutable std::mutex lock_;
  std::optional<AvailableUpdate> pending_;
  std::optional<std::string> error_;
  bool when_idle_ = false;
  bool installing_ = false;
  std::optional<int> progress_;
  std::chrono::steady_clock::time_point progress_shown_at_;
  ManualCheck manual_check_ = ManualCheck::none;
};

}  // namespace ombrin
