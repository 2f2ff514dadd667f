#include "app/render.h"

namespace ombrin {
namespace {

constexpr const char* kAppName = "Ombrin";

}  // namespace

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
  return open_asks > 99 ? "99+" : std::to_string(open_asks);
}

ItemView update_item_view(const UpdateStatus& status) {
  if (status.blocked) return {"Ombrin does not update itself here", false};
  if (!status.can_update) return {"Updates come with the installed app", false};
  if (status.manual_check == ManualCheck::checking) return {"Checking for updates\u2026", false};
  if (status.manual_check == ManualCheck::up_to_date) return {"Ombrin is up to date", true};
  if (!status.available) return {"Check for updates", !status.installing};
  const std::string& version = *status.available;
  if (status.installing) {
    std::string text = "Installing Ombrin " + version + "\u2026";
    if (status.progress) text += " " + std::to_string(*status.progress) + "%";
    return {text, false};
  }
  if (status.when_idle) return {"Ombrin " + version + " goes in when Streams are idle", true};
  return {"Install Ombrin " + version, true};
}

std::vector<Notification> board_notifications(const BoardReport& report) {
  std::vector<Notification> shown;
  shown.reserve(report.new_notices.size() + 1);
  for (const auto& notice : report.new_notices) shown.push_back({notice.title, notice.body, notice.tag});
  if (report.more_new_notices > 0)
    shown.push_back({std::to_string(report.more_new_notices) + " more need you",
                     "Open Ombrin to see them all.", kMoreNoticesTag});
  return shown;
}

Notification update_notification(const UpdateNotice& notice) { return {notice.title, notice.body}; }

}  // namespace ombrin
