#include "daemon/paths.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/path_list.h"

namespace ombrin {
namespace fs = std::filesystem;

namespace {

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

// Windows may name a path in its extended-length form (\\?\C:\...) on one side only.
fs::path comparable(const fs::path& path) {
  const PathStyle style = native_path_style();
  if (style == PathStyle::posix) return path.lexically_normal();
  return utf8_path(without_extended_length_prefix(path_utf8(path), style)).lexically_normal();
}

}  // namespace

bool path_starts_with(const fs::path& path, const fs::path& root) {
  const auto inner = components(path);
  const auto outer = components(root);
  if (outer.size() > inner.size()) return false;
  return std::equal(outer.begin(), outer.end(), inner.begin());
}

bool outside_checkout(const fs::path& executable, const fs::path& repo_root) {
  return !path_starts_with(comparable(canonical_or_same(executable)),
                           comparable(canonical_or_same(repo_root)));
}

bool is_installed(const DaemonLocation& location, const fs::path& executable, const fs::path& repo_root) {
  return std::holds_alternative<InstalledRoot>(location.root) && outside_checkout(executable, repo_root);
}

}  // namespace ombrin
