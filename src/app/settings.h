#pragma once
// What Ombrin learns from its environment, read once when it starts and handed down from here: nothing
// below the application layer reads a variable of its own.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/script.h"
#include "daemon/site.h"

namespace ombrin {

// A variable whose value Ombrin cannot use, and why: nothing is launched with it.
struct UnusableSetting {
  enum class Why { not_a_port, empty, not_text };
  std::string variable;
  std::string value;  // as set, made valid UTF-8
  Why why = Why::not_a_port;
  bool operator==(const UnusableSetting&) const = default;
};

struct Settings {
  // Our whole environment, "NAME=value", and what the daemon's scripts take from it.
  ScriptEnvironment scripts;
  // Where Ombrin and the daemon meet; absolute, checked.
  std::expected<DaemonSite, UnusableSetting> site;
  // QUORVANE_REPO: take the daemon from this checkout.
  std::optional<std::filesystem::path> repo;
  // Where the per-user copies of the daemon and its runtime live; absolute.
  std::filesystem::path copy_root;
  // Where a release download is kept while it arrives, so that a broken one can go on later.
  std::filesystem::path update_cache;
  // Where the desktop keeps the entry that starts Ombrin at login.
  std::filesystem::path login_entry;
  // DISPLAY, named when it cannot be opened.
  std::string display;
  std::optional<std::string> appimage, appdir;
  // SSL_CERT_FILE: the CA bundle the release feed is checked against instead of the system's.
  std::optional<std::filesystem::path> ca_file;
  // OMBRIN_COME_UP_LIMIT_MS: how long a new copy has after an update to show that it came up.
  std::chrono::milliseconds come_up_limit = std::chrono::seconds(60);
};

// The settings from the variables ("NAME=value") and the folder relative values are taken against.
[[nodiscard]] Settings read_settings(const std::vector<std::string>& variables,
                                     const std::filesystem::path& working_folder);
// This process's own.
[[nodiscard]] Settings read_process_settings();

// The value of a variable among "NAME=value" entries; none when it is not set.
[[nodiscard]] std::optional<std::string> variable(const std::vector<std::string>& variables,
                                                  std::string_view name);

}  // namespace ombrin
