#pragma once
// The shared self-update record and the tray item rule.

#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"

namespace ombrin {

// A release that a check found: what the page sees plus what the install needs.
struct AvailableUpdate {
  std::string version;  // without leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // base64 of the whole minisign signature file
};

// Every field is read and written with `lock` held; never held across slow work.
struct UpdateState {
  std::mutex lock;
  std::optional<AvailableUpdate> pending;
  std::optional<std::string> error;
  bool when_idle = false;
  bool installing = false;
};

// The tray's "update" item, or nothing when there is no tray.
struct UpdateItem {
  MenuItemHandle item;
};

// Answers the page's update_status command: a JSON object with seven keys.
[[nodiscard]] std::string update_status(App& app);

void refresh_update_item(App& app);
void set_update_item(App& app, const std::string& text, bool enabled);

}  // namespace ombrin
