#pragma once
// The self-update record that a check yields, and how the updater stands, as the page and the tray show it.

#include <optional>
#include <string>

#include "update/install_steps.h"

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

// A check the user asked for from the tray, while it runs.
enum class ManualCheck { none, checking };

// Why this copy cannot replace itself where it is.
struct PlaceProblem {
  enum class Kind {
    package_managed,  // subject: the package format ("deb", "rpm"), whose manager updates the copy
    not_writable,     // subject: the folder; cause: the system's text
    unknown_layout,   // neither an AppImage nor an installed folder
  };
  Kind kind = Kind::unknown_layout;
  std::string subject;
  std::string cause;
  bool operator==(const PlaceProblem&) const = default;
};

// What went wrong last, as the page is told it.
struct UpdateProblem {
  enum class Kind {
    check_failed,    // cause: why
    install_failed,  // step, cause (place, for the place step found unfit before anything began)
    withdrawn,       // version: the release the feed no longer offers
    rolled_back,     // version: the release that did not start; other_version: the one put back
  };
  Kind kind = Kind::check_failed;
  InstallStep step = InstallStep::place;
  std::string cause;
  std::optional<PlaceProblem> place;
  std::string version, other_version;
  bool operator==(const UpdateProblem&) const = default;
};

struct UpdateStatus {
  std::string current;
  bool can_update = false;  // the installed application, which updates itself
  std::optional<std::string> available;
  std::optional<std::string> notes;
  bool when_idle = false;
  bool installing = false;
  std::optional<UpdateProblem> error;
  ManualCheck manual_check = ManualCheck::none;
  // Why the installed application cannot update itself where it is; can_update is then false.
  std::optional<PlaceProblem> blocked;
  // How far the download of an install has got, in whole percent, once its size is known.
  std::optional<int> progress;
  bool operator==(const UpdateStatus&) const = default;
};

// The page's update_status answer: one JSON object with the keys current, canUpdate, available, notes,
// whenIdle, installing and error (the text the application made of the status's problem), in that order.
// Never fails, whatever the texts hold.
[[nodiscard]] std::string status_json(const UpdateStatus& status, const std::optional<std::string>& error);

}  // namespace ombrin
