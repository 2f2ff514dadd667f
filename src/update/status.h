#pragma once
// The self-update record that a check yields, and how the updater stands, as the page and the tray show it.

#include <optional>
#include <string>

namespace ombrin {

// A release that a check found: what the page sees plus what the install needs.
struct AvailableUpdate {
  std::string version;  // without leading "v"
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // base64 of the whole minisign signature file
  bool operator==(const AvailableUpdate&) const = default;
};

// The interim texts of a check the user asked for from the tray.
enum class ManualCheck { none, checking, up_to_date };

struct UpdateStatus {
  std::string current;
  bool can_update = false;  // the installed application, which updates itself
  std::optional<std::string> available;
  std::optional<std::string> notes;
  bool when_idle = false;
  bool installing = false;
  std::optional<std::string> error;
  ManualCheck manual_check = ManualCheck::none;
  // Why the installed application cannot update itself where it is; can_update is then false.
  std::optional<std::string> blocked;
  // How far the download of an install has got, in whole percent, once its size is known.
  std::optional<int> progress;
  bool operator==(const UpdateStatus&) const = default;
};

// The page's update_status answer: one JSON object with the keys current, canUpdate, available, notes,
// whenIdle, installing and error, in that order. Never fails, whatever the texts hold.
[[nodiscard]] std::string status_json(const UpdateStatus& status);

}  // namespace ombrin
