#include "daemon/launch.h"

#include <variant>

#include "base/environment.h"
#include "base/files.h"
#include "base/path_list.h"
#include "base/text.h"
#include "daemon/native.h"
#include "daemon/paths.h"

namespace ombrin {
namespace fs = std::filesystem;

namespace {

// Keys are short; anything longer is not one.
constexpr std::size_t kKeyFileLimit = std::size_t{64} * 1024;

// Our environment with the given variables replaced or added.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> entries;
  std::vector<bool> placed(changes.size(), false);
  const PathStyle style = native_path_style();
  for (std::string& text : environment_entries()) {
    const std::string_view name = std::string_view(text).substr(0, text.find('='));
    bool replaced = false;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (!same_variable_name(name, changes[i].first, style) || text.find('=') == std::string::npos) continue;
      if (!placed[i]) entries.push_back(changes[i].first + "=" + changes[i].second);
      placed[i] = replaced = true;
    }
    if (!replaced) entries.push_back(std::move(text));
  }
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (!placed[i]) entries.push_back(changes[i].first + "=" + changes[i].second);
  return entries;
}

// The home holds the daemon's key: a folder made here is the user's alone. One that exists is left as it is.
Status make_home(const fs::path& home) {
  std::error_code error;
  if (fs::is_directory(home, error)) return {};
  if (home.has_parent_path()) fs::create_directories(home.parent_path(), error);
  if (error) return fail(error.message());
  return native::make_private_folder(home);
}

}  // namespace

std::uint16_t parse_daemon_port(std::optional<std::string_view> value) {
  if (!value) return kDefaultDaemonPort;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return kDefaultDaemonPort;
  unsigned port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultDaemonPort;
    port = port * 10 + static_cast<unsigned>(c - '0');
    if (port > 65535) return kDefaultDaemonPort;
  }
  return static_cast<std::uint16_t>(port);
}

std::uint16_t daemon_port() {
  const auto value = env_var("QUORVANE_PORT");
  return parse_daemon_port(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

std::optional<std::string> read_key() {
  const auto text = read_small_file(daemon_home() / "key", kKeyFileLimit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  const std::string_view key = trim_whitespace(*text);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

ChildPath child_path(const fs::path& profile, const std::optional<std::string>& appdata,
                     const std::optional<std::string>& own_path, PathStyle style) {
  ChildPath path;
  for (const char* tools : {".local", ".bun", ".cargo"})
    path.entries.push_back(path_utf8(profile / tools / "bin"));
  if (appdata) path.entries.push_back(path_utf8(utf8_path(*appdata) / "npm"));
  if (own_path) {
    auto own = split_path_list(*own_path, style);
    path.entries.insert(path.entries.end(), own.begin(), own.end());
  }
  path.joined = join_path_list(path.entries, style);
  return path;
}

ChildPath child_path(const fs::path& profile, const std::optional<std::string>& appdata,
                     const std::optional<std::string>& own_path) {
  return child_path(profile, appdata, own_path, native_path_style());
}

Result<DaemonCommand> daemon_command(const DaemonLocation& location, std::string_view script,
                                     bool new_group) {
  const fs::path profile = profile_dir();
  const bool installed = std::holds_alternative<InstalledRoot>(location.root);
  DaemonCommand command;
  fs::path script_path;
  if (installed) {
    const fs::path& root = std::get<InstalledRoot>(location.root).path;
    script_path = root / "daemon" / (std::string(script) + ".mjs");
    command.working_dir = profile;
  } else {
    const fs::path& root = std::get<RepoRoot>(location.root).path;
    script_path = root / "packages" / "daemon" / "src" / (std::string(script) + ".ts");
    command.working_dir = root;
  }
  std::error_code error;
  if (!fs::exists(script_path, error))
    return fail("The daemon's code is not at " + script_path.string() + ". Set QUORVANE_REPO to the repo.");

  command.program = location.node.value_or("node");
  command.args = {script_path.string()};
  const ChildPath path = child_path(profile, env_var("APPDATA"), env_var("PATH"));
  for (const auto& entry : path.entries) command.search_path.push_back(utf8_path(entry));
  std::vector<std::pair<std::string, std::string>> changes;
  if (path.joined) changes.emplace_back("PATH", *path.joined);
  if (installed)
    changes.emplace_back("QUORVANE_VERSION", location.app_version.empty() ? "unknown" : location.app_version);
  command.environment = environment_with(changes);
  command.new_session = new_group;
  return command;
}

Status start_daemon(const DaemonLocation& location) {
  const fs::path home = daemon_home();
  if (auto made = make_home(home); !made)
    return fail("Could not create " + home.string() + ": " + made.error());
  auto command = daemon_command(location, "main", true);
  if (!command) return fail(command.error());
  auto out = open_log(home);
  if (!out) return fail(out.error());
  auto err = open_log(home);
  if (!err) return fail(err.error());
  if (auto started = spawn_detached(*command, out->get(), err->get()); !started)
    return fail("Could not start the daemon: " + started.error());
  return {};
}

}  // namespace ombrin
