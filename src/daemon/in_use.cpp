/*
 * Decides whether a folder holds any path in use, so clean-up can spare it.
 */
#include "daemon/in_use.h"

#include <algorithm>

#include "base/path_list.h"

namespace ombrin {

bool holds_any(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& used) {
  // An empty list gives false, and the scan stops at the first match.
  return std::any_of(used.begin(), used.end(),
                     [&](const std::filesystem::path& path) { return is_within(path, folder); });
}

}  // namespace ombrin
