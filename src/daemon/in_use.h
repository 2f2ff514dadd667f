#pragma once
// Which files running programs of this user are using, so that clean-up never pulls a folder from under
// one of them (a daemon left running by an earlier version, say).

#include <filesystem>
#include <vector>

namespace ombrin {

// For every running process of this user: its executable, its working folder, and each of its arguments
// that is an absolute path. Empty where the system does not tell.
[[nodiscard]] std::vector<std::filesystem::path> paths_in_use();

// True when one of `used` lies inside `folder`.
[[nodiscard]] bool holds_any(const std::filesystem::path& folder,
                             const std::vector<std::filesystem::path>& used);

}  // namespace ombrin
