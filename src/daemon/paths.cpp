/*
 * Decides whether the running executable is the installed copy. The location must name an
 * installed root, and the executable's path must lie outside the repository root. Both paths are
 * resolved where possible and then lexically normalized before the containment check, so links,
 * dot segments and Windows extended-length prefixes don't decide the answer.
 */
#include "daemon/paths.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/path_list.h"

namespace ombrin {
namespace fs = std::filesystem;

namespace {

// A path that cannot be resolved, such as one that does not exist, is compared as given.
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

bool outside_checkout(const fs::path& executable, const fs::path& repo_root) {
  // Both sides go through the same two steps, so a prefix present on only one side cannot break
  // the comparison.
  return !is_within(comparable(canonical_or_same(executable)), comparable(canonical_or_same(repo_root)));
}

bool is_installed(const DaemonLocation& location, const fs::path& executable, const fs::path& repo_root) {
  return std::holds_alternative<InstalledRoot>(location.root) && outside_checkout(executable, repo_root);
}

}  // namespace ombrin
