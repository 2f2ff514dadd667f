#include "daemon/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/environment.h"

namespace ombrin {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0')
    return std::nullopt;
  return fs::path(found->pw_dir);
}

// Trailing separators give an empty last component; drop it so "a/b/" and "a/b" compare alike.
std::vector<fs::path> components(const fs::path& path) {
  std::vector<fs::path> parts(path.begin(), path.end());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

fs::path canonical_or_same(const fs::path& path) {
  std::error_code error;
  auto resolved = fs::canonical(path, error);
  return error ? path : resolved;
}

}  // namespace

fs::path profile_dir() {
  if (auto value = env_var("USERPROFILE"); value && !value->empty()) return *value;
  if (auto value = env_var("HOME"); value && !value->empty()) return *value;
  if (auto home = passwd_home()) return *home;
  return {};
}

fs::path daemon_home() {
  if (auto value = env_var("QUORVANE_HOME")) return *value;
  return profile_dir() / "quorvane";
}

fs::path local_app_data() {
  if (auto value = env_var("LOCALAPPDATA")) return *value;
  if (auto value = env_var("XDG_DATA_HOME"); value && fs::path(*value).is_absolute()) return *value;
  return profile_dir() / ".local" / "share";
}

fs::path copy_root() { return local_app_data() / "quorvane"; }

bool path_starts_with(const fs::path& path, const fs::path& root) {
  const auto inner = components(path);
  const auto outer = components(root);
  if (outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

bool outside_checkout(const fs::path& executable, const fs::path& repo_root) {
  return !path_starts_with(canonical_or_same(executable).lexically_normal(),
                           canonical_or_same(repo_root).lexically_normal());
}

bool is_installed(const DaemonLocation& location, const fs::path& executable, const fs::path& repo_root) {
  return std::holds_alternative<InstalledRoot>(location.root) && outside_checkout(executable, repo_root);
}

}  // namespace ombrin
