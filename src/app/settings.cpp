#include "app/settings.h"

#include <unistd.h>

#include <charconv>
#include <cstdint>

#include "app/config.h"
#include "base/folders.h"
#include "base/path_list.h"
#include "base/text.h"

extern char** environ;

namespace ombrin {
namespace fs = std::filesystem;
namespace {

fs::path absolute_in(const fs::path& path, const fs::path& working_folder) {
  return path.is_absolute() ? path.lexically_normal() : (working_folder / path).lexically_normal();
}

std::unexpected<UnusableSetting> unusable(std::string name, const std::string& value,
                                          UnusableSetting::Why why) {
  return std::unexpected(UnusableSetting{std::move(name), valid_utf8(value), why});
}

std::expected<DaemonSite, UnusableSetting> read_site(const std::vector<std::string>& variables,
                                                     const fs::path& profile,
                                                     const fs::path& working_folder) {
  DaemonSite site;
  // A value that is not a port falls back to the default, as the daemon reads it too; 0 would have the
  // daemon listen on a port of the system's choosing, where Ombrin can never find it.
  if (const auto port = variable(variables, "QUORVANE_PORT"); port && !port->empty()) {
    if (const auto parsed = parse_daemon_port(*port)) {
      if (*parsed == 0) return unusable("QUORVANE_PORT", *port, UnusableSetting::Why::not_a_port);
      site.port = *parsed;
    }
  }
  if (const auto home = variable(variables, "QUORVANE_HOME")) {
    if (home->empty()) return unusable("QUORVANE_HOME", *home, UnusableSetting::Why::empty);
    // The daemon reads the variable as text: a name that is not would be another folder to it.
    if (!is_valid_utf8(*home)) return unusable("QUORVANE_HOME", *home, UnusableSetting::Why::not_text);
    site.home = absolute_in(utf8_path(*home), working_folder);
  } else {
    site.home = profile / "quorvane";
  }
  return site;
}

}  // namespace

std::optional<std::string> variable(const std::vector<std::string>& variables, std::string_view name) {
  for (const std::string& entry : variables)
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

Settings read_settings(const std::vector<std::string>& variables, const fs::path& working_folder) {
  const auto get = [&](std::string_view name) { return variable(variables, name); };
  const fs::path profile = absolute_in(profile_folder(get("USERPROFILE"), get("HOME")), working_folder);
  Settings settings;
  settings.scripts = {
      .profile = profile, .appdata = get("APPDATA"), .path = get("PATH"), .variables = variables};
  settings.site = read_site(variables, profile, working_folder);
  if (const auto repo = get("QUORVANE_REPO")) settings.repo = absolute_in(utf8_path(*repo), working_folder);
  settings.copy_root =
      absolute_in(local_data_folder(profile, get("LOCALAPPDATA"), get("XDG_DATA_HOME")), working_folder) /
      "quorvane";
  // Windows keeps caches among the local application data, other systems in a cache folder of their own.
  const auto localappdata = get("LOCALAPPDATA");
  settings.update_cache =
      absolute_in(localappdata ? utf8_path(*localappdata) / "ombrin" / "cache" / "update"
                               : cache_folder(profile, get("XDG_CACHE_HOME")) / "ombrin" / "update",
                  working_folder);
  settings.login_entry =
      config_folder(profile, get("XDG_CONFIG_HOME")) / "autostart" / (std::string(kIdentifier) + ".desktop");
  settings.display = get("DISPLAY").value_or("");
  settings.appimage = get("APPIMAGE");
  settings.appdir = get("APPDIR");
  if (const auto bundle = get("SSL_CERT_FILE"); bundle && !bundle->empty())
    settings.ca_file = utf8_path(*bundle);
  if (const auto limit = get("OMBRIN_COME_UP_LIMIT_MS"); limit && !limit->empty()) {
    // A value that is not a count of milliseconds leaves the usual limit.
    std::uint32_t ms = 0;
    const char* end = limit->data() + limit->size();
    if (auto [at, error] = std::from_chars(limit->data(), end, ms);
        error == std::errc() && at == end && ms > 0)
      settings.come_up_limit = std::chrono::milliseconds(ms);
  }
  return settings;
}

Settings read_process_settings() {
  std::vector<std::string> variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) variables.emplace_back(*entry);
  std::error_code error;
  fs::path working_folder = fs::current_path(error);
  if (error) working_folder = "/";
  return read_settings(variables, working_folder);
}

}  // namespace ombrin
