#include "update/updater.h"

#include <algorithm>

#include "base/text.h"
#include "update/semver.h"

namespace ombrin {
namespace {

// A download tells the tray at most this often, however fast it runs.
constexpr std::chrono::milliseconds kProgressInterval{250};

std::span<const std::uint8_t> as_bytes(const std::string& bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

bool newer_than(const std::string& version, const std::string& than) {
  const auto a = parse_semver(version);
  const auto b = parse_semver(than);
  return a && b && *a > *b;
}

// Two records of the same file: what was downloaded of one serves the other.
bool same_file(const AvailableUpdate& a, const AvailableUpdate& b) {
  return a.download_url == b.download_url && a.signature == b.signature;
}

}  // namespace

Updater::Updater(std::string current_version, bool installed, UpdaterServices services, UpdateDelays delays)
    : current_version_(std::move(current_version)),
      installed_(installed),
      services_(std::move(services)),
      delays_(delays) {}

void Updater::on_change(UpdateListener listener) { listener_ = std::move(listener); }

void Updater::changed(const UpdateChange& change) const {
  if (listener_) listener_(change);
}

Updater::Clock::time_point Updater::now() const { return services_.now ? services_.now() : Clock::now(); }

std::optional<PlaceProblem> Updater::blocked() const {
  if (!installed_ || !services_.preflight) return std::nullopt;
  auto ready = services_.preflight();
  if (ready) return std::nullopt;
  // A folder's name may be any bytes; what is shown of it is text.
  PlaceProblem problem = std::move(ready.error());
  problem.subject = valid_utf8(problem.subject);
  problem.cause = valid_utf8(problem.cause);
  return problem;
}

UpdateStatus Updater::status() const {
  std::optional<PlaceProblem> why_not = blocked();
  std::lock_guard guard(lock_);
  return UpdateStatus{
      .current = current_version_,
      .can_update = installed_ && !why_not,
      .available = pending_ ? std::optional(pending_->version) : std::nullopt,
      .notes = pending_ ? pending_->notes : std::nullopt,
      .when_idle = when_idle_,
      .installing = installing_,
      .error = error_,
      .manual_check = manual_check_,
      .blocked = why_not,
      .progress = installing_ ? progress_ : std::nullopt,
  };
}

FeedOutcome Updater::ask_feed() const {
  FeedOutcome outcome = services_.check_feed();
  if (!outcome || !*outcome || !services_.refused_version) return outcome;
  const auto refused = services_.refused_version();
  if (!refused) return outcome;
  // The release that did not start is not offered again; one newer than it ends its record.
  if ((*outcome)->version == *refused) return std::optional<AvailableUpdate>();
  if (newer_than((*outcome)->version, *refused) && services_.forget_refused_version)
    services_.forget_refused_version();
  return outcome;
}

void Updater::discard_download() const {
  if (services_.discard_download) services_.discard_download();
}

bool Updater::check(bool manual) {
  FeedOutcome outcome = ask_feed();
  std::optional<std::string> announce;
  bool pending_now = false;
  bool drop_download = false;
  {
    std::lock_guard guard(lock_);
    if (!outcome) {
      error_ = UpdateProblem{.kind = UpdateProblem::Kind::check_failed, .cause = valid_utf8(outcome.error())};
    } else {
      // What the feed offers now is what is on offer: a release it withdrew goes, and so does a request
      // to install it once Streams are idle.
      if (*outcome && !pending_) announce = (*outcome)->version;
      drop_download = pending_ && !installing_ && (!*outcome || !same_file(*pending_, **outcome));
      pending_ = std::move(*outcome);
      if (pending_) found_at_ = now();
      if (!pending_) when_idle_ = false;
      error_.reset();
    }
    // A check that has an answer ends the interim text of a manual check.
    manual_check_ = ManualCheck::none;
    pending_now = pending_.has_value();
  }
  if (drop_download) discard_download();
  UpdateChange change{.notice = std::nullopt,
                      .check = !outcome ? CheckOutcome::failed
                                        : (pending_now ? CheckOutcome::found : CheckOutcome::nothing_newer),
                      .manual = manual};
  // Only the check that filled an empty record announces, so overlapping checks announce a release once.
  if (announce) change.notice = UpdateNotice{.kind = UpdateNotice::Kind::release_ready, .version = *announce};
  changed(change);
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
  (void)check(true);
}

std::expected<void, InstallRefusal> Updater::request_install(bool when_idle) {
  using Kind = InstallRefusal::Kind;
  if (!installed_) return std::unexpected(InstallRefusal{Kind::not_installed, {}});
  if (auto why_not = blocked()) return std::unexpected(InstallRefusal{Kind::blocked, {}, *why_not});
  {
    std::lock_guard guard(lock_);
    if (!pending_) return std::unexpected(InstallRefusal{Kind::nothing_pending, {}});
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

std::expected<void, InstallRefusal> Updater::start_install() {
  // Without a thread nothing was marked, so the release simply stays on offer.
  if (auto started = services_.start_thread("install", [this] { install_pending(); }); !started)
    return std::unexpected(InstallRefusal{InstallRefusal::Kind::no_thread, started.error()});
  return {};
}

void Updater::stop_daemon_reporting() {
  if (auto stopped = services_.stop_daemon(); !stopped)
    changed({.notice = UpdateNotice{.kind = UpdateNotice::Kind::daemon_not_stopped,
                                    .cause = valid_utf8(stopped.error())}});
}

void Updater::download_progressed(std::size_t received, std::optional<std::size_t> total) {
  if (!total || *total == 0) return;
  const int percent = static_cast<int>(std::min(received, *total) * 100 / *total);
  const auto at = now();
  {
    std::lock_guard guard(lock_);
    if (progress_ == percent) return;
    // The first figure shows at once, the end whenever it comes; those between wait their turn.
    if (progress_ && percent < 100 && at - progress_shown_at_ < kProgressInterval) return;
    progress_ = percent;
    progress_shown_at_ = at;
  }
  changed();
}

void Updater::install_failed(const InstallFailure& failure) {
  fail_install(UpdateProblem{
      .kind = UpdateProblem::Kind::install_failed, .step = failure.step, .cause = valid_utf8(failure.cause)});
}

void Updater::fail_install(UpdateProblem problem) {
  {
    std::lock_guard guard(lock_);
    installing_ = false;
    progress_.reset();
    error_ = problem;
  }
  changed({.notice = UpdateNotice{.kind = UpdateNotice::Kind::not_updated, .problem = problem}});
}

bool Updater::still_offered(AvailableUpdate& release) {
  FeedOutcome outcome = ask_feed();
  if (!outcome) {
    install_failed({InstallStep::confirm, outcome.error()});
    return false;
  }
  std::optional<AvailableUpdate> offered = std::move(*outcome);
  if (offered && offered->version == release.version) {
    std::lock_guard guard(lock_);
    pending_ = offered;
    found_at_ = now();
    release = std::move(*offered);
    return true;
  }
  // Withdrawn: what the feed offers now takes its place, and nothing is downloaded.
  const UpdateProblem problem{.kind = UpdateProblem::Kind::withdrawn,
                              .version = release.version,
                              .other_version = offered ? offered->version : std::string()};
  {
    std::lock_guard guard(lock_);
    installing_ = false;
    progress_.reset();
    pending_ = std::move(offered);
    found_at_ = now();
    if (!pending_) when_idle_ = false;
    error_ = problem;
  }
  discard_download();
  changed({.notice = UpdateNotice{.kind = UpdateNotice::Kind::not_updated, .problem = problem}});
  return false;
}

void Updater::install_pending() {
  AvailableUpdate release;
  bool confirm = false;
  {
    // Checking and setting `installing` under one hold keeps installs to one at a time.
    std::lock_guard guard(lock_);
    if (installing_ || !pending_) return;
    release = *pending_;
    confirm = now() - found_at_ > delays_.confirm_after;
    when_idle_ = false;
    installing_ = true;
    progress_.reset();
    error_.reset();
  }
  changed();

  // Everything that can be found out goes before the daemon is stopped, not after.
  if (auto why_not = blocked())
    return fail_install(UpdateProblem{.kind = UpdateProblem::Kind::install_failed,
                                      .step = InstallStep::place,
                                      .place = std::move(why_not)});
  if (confirm && !still_offered(release)) return;
  if (services_.keep_previous) services_.keep_previous();
  const auto bytes =
      services_.download(release, [this](std::size_t received, std::optional<std::size_t> total) {
        download_progressed(received, total);
      });
  if (!bytes) return install_failed({InstallStep::download, bytes.error()});
  // A whole file is never resumed, so what was kept of it has done its job, whatever comes next.
  discard_download();
  if (auto verified = services_.verify(release, as_bytes(*bytes)); !verified)
    return install_failed({InstallStep::signature, verified.error()});
  auto prepared = services_.prepare(release, as_bytes(*bytes));
  if (!prepared) return install_failed(prepared.error());

  stop_daemon_reporting();
  const auto installed = (*prepared)->commit();
  if (!installed) {
    install_failed(installed.error());
    // Nothing was replaced: the daemon comes back as it was.
    if (services_.start_daemon) services_.start_daemon();
    return;
  }
  if (*installed == InstallOutcome::handed_over) return services_.exit();

  // The release replaced this copy in place: the new daemon starts with the new executable.
  stop_daemon_reporting();
  services_.restart(release);
}

void Updater::report_rollback(const std::string& failed, const std::string& restored) {
  const UpdateProblem problem{
      .kind = UpdateProblem::Kind::rolled_back, .version = failed, .other_version = restored};
  {
    std::lock_guard guard(lock_);
    error_ = problem;
  }
  changed({.notice = UpdateNotice{.kind = UpdateNotice::Kind::rolled_back, .problem = problem}});
}

}  // namespace ombrin
