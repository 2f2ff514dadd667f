#pragma once
// What the process learns about itself from the system: its own executable.

#include <filesystem>
#include <optional>

namespace ombrin {

// The canonical path of the running executable (links resolved), or none when the system does not tell.
[[nodiscard]] std::optional<std::filesystem::path> running_executable();

}  // namespace ombrin
