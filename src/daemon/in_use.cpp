#include "daemon/in_use.h"

#include <algorithm>

#include "daemon/paths.h"

namespace ombrin {

bool holds_any(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& used) {
  return std::any_of(used.begin(), used.end(),
                     [&](const std::filesystem::path& path) { return path_starts_with(path, folder); });
}

}  // namespace ombrin
