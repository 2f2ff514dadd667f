#pragma once
// What the process learns from the system it runs on: its environment and its own executable.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ombrin {

// The variable's value in UTF-8, empty text included; none when it is not set.
[[nodiscard]] std::optional<std::string> env_var(const char* name);
// The whole environment of this process as "NAME=value" entries in UTF-8, in the system's order.
[[nodiscard]] std::vector<std::string> environment_entries();
// The canonical path of the running executable (links resolved), or none when the system does not tell.
[[nodiscard]] std::optional<std::filesystem::path> running_executable();

}  // namespace ombrin
