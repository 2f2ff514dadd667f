/*
 * Turns what the daemon health, the updater and the board watcher report into the English text the
 * window, tray and notifications show. Each function maps one report to strings, mostly by a
 * switch over a kind. After the switch comes a fallback that returns the report's own text, the
 * app name or nothing for a value no case lists. Texts compose: update errors wrap an install step
 * and a place problem, and the daemon's reasons and notices reuse problem_text with the start
 * action.
 */
#include "app/render.h"

#include "base/path_list.h"
#include "base/text.h"

namespace ombrin {
namespace {

constexpr const char* kAppName = "Ombrin";

}  // namespace

// Open asks count only while the daemon is ready and a count is known. Ready without a count, and
// each transitional state, fall through to the plain, undimmed app name. Stopped and not answering
// dim the icon and explain why in the tooltip.
StatusView status_view(const DaemonHealth& health, std::optional<std::size_t> open_asks) {
  switch (health.state) {
    case DaemonState::ready:
      if (!open_asks) break;
      // With 3 open asks: title "(3) Ombrin", label "3", tooltip "Ombrin: 3 need you", badge "3".
      return {window_title(*open_asks), tray_label(*open_asks), tray_tooltip(*open_asks),
              tray_badge(*open_asks), false};
    case DaemonState::stopped:
      return {kAppName, "", std::string(kAppName) + ": the daemon is not running", "", true};
    case DaemonState::not_answering:
      return {kAppName, "", std::string(kAppName) + ": the daemon does not answer", "", true};
    case DaemonState::starting:
    case DaemonState::stopping:
    case DaemonState::restarting:
      break;
  }
  return {kAppName, "", kAppName, "", false};
}

// True only for a stopped daemon; every other state, not answering and starting included, gives
// false.
bool offers_start(const DaemonHealth& health) { return health.state == DaemonState::stopped; }

std::optional<std::string> daemon_reason(const DaemonHealth& health, const DaemonSite& site,
                                         bool tray_shown) {
  // Not answering gets one fixed reason whatever its cause; only a stopped daemon goes on to the
  // cause switch.
  if (health.state == DaemonState::not_answering) return "The daemon does not answer.";
  if (health.state != DaemonState::stopped) return std::nullopt;
  // crashed and keeps_crashing do not use this hint: their texts say it is being started again, or
  // where its output is.
  const std::string start_it = tray_shown ? "Start it from the tray." : "Start Ombrin again to start it.";
  switch (health.cause) {
    case DownCause::crashed:
      return "The daemon stopped unexpectedly. Starting it again\u2026";
    case DownCause::keeps_crashing:
      return "The daemon keeps stopping. Its output is in " + path_utf8(site.log_file()) + ".";
    case DownCause::exited:
    case DownCause::vanished:
    case DownCause::none:
      return "The daemon stopped. " + start_it;
    case DownCause::stopped:
      return "The daemon was stopped. " + start_it;
    case DownCause::problem:
      // A problem cause without a recorded problem falls back to the plain stopped text.
      return health.problem ? problem_text(*health.problem, DaemonAction::start)
                            : "The daemon stopped. " + start_it;
  }
  return std::nullopt;
}

std::optional<Notification> outage_notification(const DaemonHealth& health, const DaemonSite& site) {
  // Every notice here carries kOutageNoticeTag, so an outage is told by a single notice.
  if (health.state == DaemonState::not_answering)
    return Notification{"The daemon does not answer", "Ombrin opens its page again as soon as it does.",
                        kOutageNoticeTag};
  if (health.state != DaemonState::stopped) return std::nullopt;
  switch (health.cause) {
    case DownCause::crashed:
      return Notification{"The daemon stopped unexpectedly", "Ombrin is starting it again.",
                          kOutageNoticeTag};
    case DownCause::keeps_crashing:
      return Notification{"The daemon keeps stopping",
                          "Ombrin stopped starting it. Its output is in " + path_utf8(site.log_file()) + ".",
                          kOutageNoticeTag};
    case DownCause::exited:
    case DownCause::vanished:
    case DownCause::none:
      return Notification{"The daemon stopped", "Start it again from the tray.", kOutageNoticeTag};
    case DownCause::problem:
      if (health.problem)
        return Notification{"The daemon could not be started",
                            problem_text(*health.problem, DaemonAction::start), kOutageNoticeTag};
      return std::nullopt;
    // A stop the user asked for, unlike in daemon_reason, gets no notice, and neither does a
    // problem cause without a recorded problem.
    case DownCause::stopped:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string page_trouble_text(const PageTrouble& trouble, bool tray_shown) {
  switch (trouble.kind) {
    case PageTrouble::Kind::load_failed:
      // Example: text "connection refused" reads "The daemon's page did not load: connection
      // refused. Ombrin tries again when the daemon answers."
      return "The daemon's page did not load: " + trouble.text +
             ". Ombrin tries again when the daemon answers.";
    case PageTrouble::Kind::stopped_again:
      return std::string("The daemon's page stopped working twice within a minute. ") +
             (tray_shown ? "Choose Open Ombrin in the tray to load it again."
                         : "Start Ombrin again to load it again.");
  }
  // An unlisted kind shows the trouble's own text.
  return trouble.text;
}

// The action changes the wording only for script_not_run and an empty script_failed: stop gets
// stop wording, while start and restart both get restart wording.
std::string problem_text(const DaemonProblem& problem, DaemonAction action) {
  using Kind = DaemonProblem::Kind;
  switch (problem.kind) {
    case Kind::home_not_made:
      return "Could not create " + path_utf8(problem.path) + ": " + problem.text;
    case Kind::script_missing:
      return "The daemon's code is not at " + path_utf8(problem.path) + ". Set QUORVANE_REPO to the repo.";
    case Kind::log_not_opened:
      return problem.text;
    case Kind::not_started:
      return "Could not start the daemon: " + problem.text;
    case Kind::script_not_run:
      return (action == DaemonAction::stop ? "Could not stop the daemon: "
                                           : "Could not restart the daemon: ") +
             problem.text;
    case Kind::script_failed:
      // A script's own message wins over the generic one.
      if (!problem.text.empty()) return problem.text;
      return action == DaemonAction::stop ? "The daemon did not stop." : "The daemon did not come back.";
    case Kind::not_up:
      return "The daemon did not come up. Its output is in " + path_utf8(problem.path) + ".";
    case Kind::page_unusable:
      return "Could not open the daemon's page: " + problem.text;
    case Kind::foreign_listener:
      return "Port " + std::to_string(problem.port) +
             " is taken by a program of another user, so Ombrin does not use it as its daemon.";
  }
  return problem.text;
}

std::string action_failed_title(const DaemonProblem& problem, DaemonAction action) {
  using Kind = DaemonProblem::Kind;
  switch (action) {
    case DaemonAction::stop:
      return "The daemon could not be stopped";
    case DaemonAction::start:
      return "The daemon could not be started";
    case DaemonAction::restart:
      // The script did its part; the new daemon then did not come up.
      if (problem.kind == Kind::not_up || problem.kind == Kind::page_unusable ||
          problem.kind == Kind::foreign_listener)
        return kAppName;
      // A restart that failed in the script itself, or for any other kind, gets the restart title.
      return "The daemon could not be restarted";
  }
  return kAppName;
}

std::string unusable_setting_text(const UnusableSetting& setting) {
  // The value was made valid UTF-8 when the setting was rejected, so it can be quoted. Example:
  // QUORVANE_PORT set to 0 reads "QUORVANE_PORT is set to "0", which is no port…".
  const std::string set_to = setting.variable + " is set to \"" + setting.value + "\"";
  switch (setting.why) {
    case UnusableSetting::Why::not_a_port:
      return set_to +
             ", which is no port Ombrin can meet the daemon on. Set it to a port from 1 to 65535, or " +
             "unset it.";
    case UnusableSetting::Why::empty:
      return setting.variable + " is set but empty. Set it to a folder, or unset it.";
    case UnusableSetting::Why::not_text:
      return set_to + ", which is not text the daemon can read. Set it to a folder whose name is UTF-8, or " +
             "unset it.";
  }
  return set_to + ".";
}

// 0 gives "Ombrin"; 7 gives "(7) Ombrin".
std::string window_title(std::size_t open_asks) {
  if (open_asks == 0) return kAppName;
  return "(" + std::to_string(open_asks) + ") " + kAppName;
}

std::string tray_label(std::size_t open_asks) { return open_asks == 0 ? "" : std::to_string(open_asks); }

std::string tray_tooltip(std::size_t open_asks) {
  if (open_asks == 0) return kAppName;
  return std::string(kAppName) + ": " + std::to_string(open_asks) + " need you";
}

std::string tray_badge(std::size_t open_asks) {
  if (open_asks == 0) return "";
  // 99 gives "99"; 100 gives "99+".
  return open_asks > 99 ? "99+" : std::to_string(open_asks);
}

// The order sets precedence: a blocked place, then no ability to update, then a running manual
// check, then an install in progress. All of these are disabled. Only after them does a recent
// check outcome or a pending release show, and those leave the item enabled.
ItemView update_item_view(const UpdateStatus& status, std::optional<CheckOutcome> check_shown) {
  if (status.blocked) return {"Ombrin does not update itself here", false};
  if (!status.can_update) return {"Updates come with the installed app", false};
  if (status.manual_check == ManualCheck::checking) return {"Checking for updates\u2026", false};
  if (status.installing) {
    // An install with no known version shows the plain check item, disabled.
    if (!status.available) return {"Check for updates", false};
    std::string text = "Installing Ombrin " + *status.available + "\u2026";
    // A progress of 40 appends " 40%".
    if (status.progress) text += " " + std::to_string(*status.progress) + "%";
    return {text, false};
  }
  // A failed check is never taken for one that found nothing.
  if (check_shown == CheckOutcome::failed) return {"Could not check for updates", true};
  if (check_shown == CheckOutcome::nothing_newer) return {"Ombrin is up to date", true};
  if (!status.available) return {"Check for updates", true};
  const std::string& version = *status.available;
  // A release waiting for idle Streams names its version and stays enabled.
  if (status.when_idle) return {"Ombrin " + version + " goes in when Streams are idle", true};
  return {"Install Ombrin " + version, true};
}

Notification board_notification(const Notice& notice) {
  // A Stream without a name, or an ask whose Stream is not on the board.
  const std::string name = notice.stream_name.value_or("A Stream");
  switch (notice.kind) {
    case NoticeKind::ask:
      return {name + " needs you", notice.detail.value_or(""), notice.tag};
    case NoticeKind::finished:
      return {name + " has finished", notice.detail.value_or(""), notice.tag};
    case NoticeKind::stalled:
      // Only a stall has a default body; asks and finishes without detail show an empty one.
      return {name + " has stalled", notice.detail.value_or("It stopped."), notice.tag};
  }
  // An unlisted kind gives an empty notification.
  return {};
}

std::vector<Notification> board_notifications(const BoardReport& report) {
  std::vector<Notification> shown;
  // Room for every new notice plus the one summary.
  shown.reserve(report.new_notices.size() + 1);
  for (const auto& notice : report.new_notices) shown.push_back(board_notification(notice));
  // Example: 2 notices beyond those listed add one notice "2 more need you" under kMoreNoticesTag.
  if (report.more_new_notices > 0)
    shown.push_back({std::to_string(report.more_new_notices) + " more need you",
                     "Open Ombrin to see them all.", kMoreNoticesTag});
  return shown;
}

namespace {

// place has no wording and yields an empty string, so the install text then goes straight to the
// place problem.
std::string step_text(InstallStep step) {
  switch (step) {
    case InstallStep::place:
      break;
    case InstallStep::confirm:
      return "the release feed could not be asked whether it still offers the release";
    case InstallStep::download:
      return "the download failed";
    case InstallStep::signature:
      return "the signature check failed";
    case InstallStep::unpack:
      return "unpacking the release failed";
    case InstallStep::swap:
      return "swapping in the new copy failed";
    case InstallStep::start:
      return "starting the new copy failed";
  }
  return "";
}

}  // namespace

std::string place_problem_text(const PlaceProblem& problem) {
  using Kind = PlaceProblem::Kind;
  switch (problem.kind) {
    case Kind::package_managed:
      // Only "rpm" takes "an"; any other subject takes "a".
      return "This copy of Ombrin came in " + std::string(problem.subject == "rpm" ? "an " : "a ") +
             problem.subject + " package: the system's package manager updates it.";
    case Kind::not_writable:
      return "Ombrin cannot update itself here: " + problem.subject + " is not writable for this user (" +
             problem.cause + ").";
    case Kind::unknown_layout:
      break;
  }
  // unknown_layout and any unlisted kind share this text.
  return "this copy of Ombrin is neither an AppImage nor an installed folder holding ombrin";
}

std::string update_problem_text(const UpdateProblem& problem) {
  using Kind = UpdateProblem::Kind;
  switch (problem.kind) {
    case Kind::check_failed:
      return "Could not check for updates: " + problem.cause;
    case Kind::install_failed: {
      const std::string step = step_text(problem.step);
      // Example: a failed signature check with cause X reads "The update could not be installed:
      // the signature check failed: X". A place problem, when present, replaces the cause.
      return "The update could not be installed: " + (step.empty() ? "" : step + ": ") +
             (problem.place ? place_problem_text(*problem.place) : problem.cause);
    }
    case Kind::withdrawn:
      return "Ombrin " + problem.version + " is no longer offered, so it was not installed." +
             (problem.other_version.empty() ? ""
                                            : " Ombrin " + problem.other_version + " is offered instead.");
    case Kind::rolled_back:
      return "Ombrin " + problem.version + " did not start, so " + problem.other_version + " was put back.";
  }
  return problem.cause;
}

std::optional<std::string> update_error_text(const UpdateStatus& status) {
  // A recorded error takes precedence over a blocked place; with neither there is no error text.
  if (status.error) return update_problem_text(*status.error);
  if (status.blocked) return place_problem_text(*status.blocked);
  return std::nullopt;
}

std::string install_refusal_text(const InstallRefusal& refusal) {
  using Kind = InstallRefusal::Kind;
  switch (refusal.kind) {
    case Kind::not_installed:
      return "Only the installed app updates itself.";
    case Kind::nothing_pending:
      return "There is no update to install.";
    case Kind::blocked:
      return place_problem_text(refusal.place);
    case Kind::no_thread:
      break;
  }
  // no_thread, like any unlisted kind, shows the refusal's own cause.
  return refusal.cause;
}

Notification update_notification(const UpdateNotice& notice) {
  using Kind = UpdateNotice::Kind;
  // Only a ready release and an unstopped daemon get their own wording; not_updated and
  // rolled_back share the notice below.
  switch (notice.kind) {
    case Kind::release_ready:
      return {
          "Ombrin " + notice.version + " is ready",
          "Install it from the tray or the note in the window. Streams mid-turn are picked up again after."};
    case Kind::daemon_not_stopped:
      return {"The old daemon could not be stopped", notice.cause};
    case Kind::not_updated:
    case Kind::rolled_back:
      break;
  }
  // Without a problem the body is empty.
  return {"Ombrin was not updated", notice.problem ? update_problem_text(*notice.problem) : ""};
}

}  // namespace ombrin
