#pragma once
// What the user sees, made from what the subsystems report: the window title, the tray's label and
// tooltip, the update item, and the desktop notices.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/settings.h"
#include "daemon/health.h"
#include "daemon/site.h"
#include "platform/platform.h"
#include "update/status.h"
#include "update/updater.h"
#include "watch/board_watcher.h"

namespace ombrin {

inline constexpr const char* kRestartText = "Restart the daemon";
inline constexpr const char* kRestartingText = "Restarting the daemon\u2026";
inline constexpr const char* kStartText = "Start the daemon";
inline constexpr const char* kStartingText = "Starting the daemon\u2026";
inline constexpr const char* kQuitText = "Quit Ombrin and stop the daemon";
inline constexpr const char* kStoppingText = "Stopping the daemon\u2026";
inline constexpr const char* kAutostartText = "Start Ombrin at login";

// What the title, the tray's label and tooltip, and the icon say about the daemon and its open asks: the
// count only while the daemon answers, never one left from before it went.
struct StatusView {
  std::string title, label, tooltip, badge;
  bool dimmed = false;
  bool operator==(const StatusView&) const = default;
};
[[nodiscard]] StatusView status_view(const DaemonHealth& health, std::optional<std::size_t> open_asks);

// What the daemon's tray item offers: restarting one that runs, starting one that does not.
[[nodiscard]] bool offers_start(const DaemonHealth& health);

// The local page's reason while the daemon is not ready; none while it starts, stops or restarts.
// `tray_shown`: the user can reach the tray's menu.
[[nodiscard]] std::optional<std::string> daemon_reason(const DaemonHealth& health, const DaemonSite& site,
                                                       bool tray_shown);
// The tag of an outage's notice: the notice that Ombrin gave up replaces it, and it goes when the daemon is
// back.
inline constexpr const char* kOutageNoticeTag = "daemon";
// The one notice of an outage, as its health is when the daemon goes.
[[nodiscard]] std::optional<Notification> outage_notification(const DaemonHealth& health,
                                                              const DaemonSite& site);

// The local page's reason when the daemon's page could not be shown.
[[nodiscard]] std::string page_trouble_text(const PageTrouble& trouble, bool tray_shown);

enum class DaemonAction { start, restart, stop };
[[nodiscard]] std::string problem_text(const DaemonProblem& problem, DaemonAction action);
// The title of the notice when an action the user asked for failed.
[[nodiscard]] std::string action_failed_title(const DaemonProblem& problem, DaemonAction action);
[[nodiscard]] std::string unusable_setting_text(const UnusableSetting& setting);

[[nodiscard]] std::string window_title(std::size_t open_asks);
// The label beside the tray icon: empty (none) at zero.
[[nodiscard]] std::string tray_label(std::size_t open_asks);
[[nodiscard]] std::string tray_tooltip(std::size_t open_asks);
// The mark on the tray icon: empty (none) at zero, "99+" beyond 99.
[[nodiscard]] std::string tray_badge(std::size_t open_asks);

struct ItemView {
  std::string text;
  bool enabled = true;
  bool operator==(const ItemView&) const = default;
};
// The update item; `check_shown` is the outcome of a check ended a moment ago, which the item tells for a
// while: "up to date" only after a check that found nothing, and a check that failed as one.
[[nodiscard]] ItemView update_item_view(const UpdateStatus& status,
                                        std::optional<CheckOutcome> check_shown = std::nullopt);
// The page's "error": what went wrong last, or why this copy cannot update itself here.
[[nodiscard]] std::optional<std::string> update_error_text(const UpdateStatus& status);
[[nodiscard]] std::string update_problem_text(const UpdateProblem& problem);
[[nodiscard]] std::string install_refusal_text(const InstallRefusal& refusal);
// Why this copy cannot update itself where it is.
[[nodiscard]] std::string place_problem_text(const PlaceProblem& problem);

// One notice of a board, worded.
[[nodiscard]] Notification board_notification(const Notice& notice);
// One notification per new notice of the board, tagged as the notice is, then one that counts the new
// notices beyond those.
[[nodiscard]] std::vector<Notification> board_notifications(const BoardReport& report);
[[nodiscard]] Notification update_notification(const UpdateNotice& notice);

}  // namespace ombrin
