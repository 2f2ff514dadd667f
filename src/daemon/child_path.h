#pragma once
// The PATH a daemon script runs with: the user's tool folders first, then our own PATH.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/path_list.h"

namespace ombrin {

struct ChildPath {
  std::vector<std::string> entries;
  // None when an entry cannot be joined (see join_path_list: a ":" on POSIX, a double quote on Windows);
  // the child then keeps our PATH.
  std::optional<std::string> joined;
};

// Our PATH is split, and the child's joined, by the rules of `style`.
[[nodiscard]] ChildPath child_path(const std::filesystem::path& profile,
                                   const std::optional<std::string>& appdata,
                                   const std::optional<std::string>& own_path, PathStyle style);

}  // namespace ombrin
