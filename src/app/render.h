#pragma once
// What the user sees, made from what the subsystems report: the window title, the tray's label and
// tooltip, the update item, and the desktop notices.

#include <cstddef>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "update/status.h"
#include "update/updater.h"
#include "watch/board_watcher.h"

namespace ombrin {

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
[[nodiscard]] ItemView update_item_view(const UpdateStatus& status);

// One notification per new notice of the board, tagged as the notice is, then one that counts the new
// notices beyond those.
[[nodiscard]] std::vector<Notification> board_notifications(const BoardReport& report);
[[nodiscard]] Notification update_notification(const UpdateNotice& notice);

}  // namespace ombrin
