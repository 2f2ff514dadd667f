#include "update/updater.h"

#include <algorithm>

#include "base/text.h"

namespace ombrin {
namespace {

// A download tells the tray at most this often, however fast it runs.
constexpr std::chrono::milliseconds kProgressInterval{250};

std::span<const std::uint8_t> as_bytes(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

Updater::Updater(std::string current_version, bool installed, UpdaterServices services, UpdateDelays delays)
    : current_version_(std::move(current_version)),
      installed_(installed),
      services_(std::move(services)),
      delays_(delays) {}

void Updater::on_change(UpdateListener listener) { listener_ = std::move(listener); }

void Updater::changed(const std::optional<UpdateNotice>& notice) const {
  if (listener_) listener_(notice);
}

std::optional<std::string> Updater::blocked() const {
  if (!installed_ || !services_.preflight) return std::nullopt;
  auto ready = services_.preflight();
  if (ready) return std::nullopt;
  return valid_utf8(ready.error());
}

UpdateStatus Updater::status() const {
  std::optional<std::string> why_not = blocked();
  std::lock_guard guard(lock_);
  return UpdateStatus{
      .current = current_version_,
      .can_update = installed_ && !why_not,
      .available = pending_ ? std::optional(pending_->version) : std::nullopt,
      .notes = pending_ ? pending_->notes : std::nullopt,
      .when_idle = when_idle_,
      .installing = installing_,
      .error = error_ ? error_ : why_not,
      .manual_check = manual_check_,
      .blocked = why_not,
      .progress = installing_ ? progress_ : std::nullopt,
  };
}

bool Updater::check() {
  FeedOutcome outcome = services_.check_feed();
  std::optional<std::string> announce;
  bool pending_now = false;
  {
    std::lock_guard guard(lock_);
    if (!outcome) {
      error_ = valid_utf8("Could not check for updates: " + outcome.error());
    } else {
      if (*outcome) {
        if (!pending_) announce = (*outcome)->version;
        pending_ = std::move(**outcome);
      }
      error_.reset();
    }
    // A check that has an answer ends the interim text of a manual check.
    manual_check_ = ManualCheck::none;
    pending_now = pending_.has_value();
  }
  // Only the check that filled an empty record announces, so overlapping checks announce a release once.
  if (announce) {
    changed(UpdateNotice{"Ombrin " + *announce + " is ready",
                         "Install it from the tray or the note in the window. Streams mid-turn are picked up "
                         "again after."});
  } else {
    changed();
  }
  return pending_now;
}

void Updater::run_loop() {
  if (!installed_) return;
  if (services_.clean_up) services_.clean_up();
  if (!services_.pause(delays_.first_check)) return;
  // A copy that cannot update itself where it is has nothing to look for.
  do {
    if (!blocked()) (void)check();
  } while (services_.pause(delays_.between_checks));
}

void Updater::set_manual_check(ManualCheck phase) {
  {
    std::lock_guard guard(lock_);
    manual_check_ = phase;
  }
  changed();
}

void Updater::check_now() {
  // A development run, or a copy that cannot update itself where it is, never checks; its item stays
  // disabled even if a click slips through.
  if (!installed_ || blocked()) return changed();
  bool pending = false;
  {
    std::lock_guard guard(lock_);
    pending = pending_.has_value();
  }
  if (pending) return install_pending();
  set_manual_check(ManualCheck::checking);
  if (check()) return;
  set_manual_check(ManualCheck::up_to_date);
  (void)services_.pause(delays_.up_to_date_shown);
  set_manual_check(ManualCheck::none);
}

Status Updater::request_install(bool when_idle) {
  if (!installed_) return fail("Only the installed app updates itself.");
  if (auto why_not = blocked()) return fail(*why_not);
  {
    std::lock_guard guard(lock_);
    if (!pending_) return fail("There is no update to install.");
    if (when_idle) when_idle_ = true;
  }
  changed();
  // The install thread finds out for itself whether another install is already running.
  if (!when_idle) return start_install();
  return {};
}

void Updater::idle_release(bool any_stream_running) {
  bool due = false;
  {
    std::lock_guard guard(lock_);
    due = when_idle_ && !installing_;
  }
  // Without a thread the next idle board tries again.
  if (due && !any_stream_running) (void)start_install();
}

Status Updater::start_install() {
  // Without a thread nothing was marked, so the release simply stays on offer.
  return services_.start_thread("install", [this] { install_pending(); });
}

void Updater::stop_daemon_reporting() {
  if (auto stopped = services_.stop_daemon(); !stopped)
    changed(UpdateNotice{"The old daemon could not be stopped", stopped.error()});
}

void Updater::download_progressed(std::size_t received, std::optional<std::size_t> total) {
  if (!total || *total == 0) return;
  const int percent = static_cast<int>(std::min(received, *total) * 100 / *total);
  const auto now = services_.now ? services_.now() : std::chrono::steady_clock::now();
  {
    std::lock_guard guard(lock_);
    if (progress_ == percent) return;
    // The first figure shows at once, the end whenever it comes; those between wait their turn.
    if (progress_ && percent < 100 && now - progress_shown_at_ < kProgressInterval) return;
    progress_ = percent;
    progress_shown_at_ = now;
  }
  changed();
}

void Updater::install_failed(const std::string& reason) {
  const std::string message = valid_utf8("The update could not be installed: " + reason);
  {
    std::lock_guard guard(lock_);
    installing_ = false;
    progress_.reset();
    error_ = message;
  }
  changed(UpdateNotice{"Ombrin was not updated", message});
}

void Updater::install_pending() {
  AvailableUpdate release;
  {
    // Checking and setting `installing` under one hold keeps installs to one at a time.
    std::lock_guard guard(lock_);
    if (installing_ || !pending_) return;
    release = *pending_;
    when_idle_ = false;
    installing_ = true;
    progress_.reset();
    error_.reset();
  }
  changed();

  // Found out before the daemon is stopped, not after.
  if (auto why_not = blocked()) return install_failed(*why_not);
  if (services_.keep_previous) services_.keep_previous();
  const auto bytes =
      services_.download(release, [this](std::size_t received, std::optional<std::size_t> total) {
        download_progressed(received, total);
      });
  if (!bytes) return install_failed(bytes.error());
  // A release that would be refused is refused while the user's Streams still run.
  if (services_.verify)
    if (auto verified = services_.verify(release, as_bytes(*bytes)); !verified)
      return install_failed(verified.error());
  stop_daemon_reporting();
  const auto installed = services_.install(release, as_bytes(*bytes));
  if (!installed) {
    install_failed(installed.error());
    // Nothing was replaced: the daemon comes back as it was.
    if (services_.start_daemon) services_.start_daemon();
    return;
  }
  if (*installed == InstallOutcome::handed_over) return services_.exit();

  // The release replaced this copy in place: the new daemon starts with the new executable.
  stop_daemon_reporting();
  services_.restart();
}

}  // namespace ombrin
