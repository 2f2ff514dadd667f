#include "daemon/launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include "base/environment.h"
#include "base/files.h"
#include "base/text.h"
#include "daemon/paths.h"

extern char** environ;

namespace ombrin {
namespace fs = std::filesystem;

namespace {

// Keys are short; anything longer is not one.
constexpr std::size_t kKeyFileLimit = std::size_t{64} * 1024;

// Our environment with the given variables replaced or added.
std::vector<std::string> environment_with(const std::vector<std::pair<std::string, std::string>>& changes) {
  std::vector<std::string> entries;
  std::vector<bool> placed(changes.size(), false);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text = *entry;
    const std::string_view name = std::string_view(text).substr(0, text.find('='));
    bool replaced = false;
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (name != changes[i].first || text.find('=') == std::string::npos) continue;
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
  if (::mkdir(home.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  return {};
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
                     const std::optional<std::string>& own_path) {
  ChildPath path;
  for (const char* tools : {".local", ".bun", ".cargo"}) path.entries.push_back(profile / tools / "bin");
  if (appdata) path.entries.push_back(fs::path(*appdata) / "npm");
  if (own_path) {
    for (std::size_t start = 0;;) {
      const std::size_t colon = own_path->find(':', start);
      path.entries.push_back(own_path->substr(start, colon - start));
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  std::string joined;
  for (std::size_t i = 0; i < path.entries.size(); ++i) {
    if (path.entries[i].find(':') != std::string::npos) return path;
    if (i > 0) joined += ':';
    joined += path.entries[i];
  }
  path.joined = std::move(joined);
  return path;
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
  command.search_path.assign(path.entries.begin(), path.entries.end());
  std::vector<std::pair<std::string, std::string>> changes;
  if (path.joined) changes.emplace_back("PATH", *path.joined);
  if (installed)
    changes.emplace_back("QUORVANE_VERSION", location.app_version.empty() ? "unknown" : location.app_version);
  command.environment = environment_with(changes);
  command.new_session = new_group;
  return command;
}

Result<UniqueFd> open_log(const fs::path& home) {
  const fs::path log = home / "daemon.log";
  UniqueFd fd(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(os_error_text(errno));
  return fd;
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
