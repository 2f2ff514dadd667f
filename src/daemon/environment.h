#pragma once
// Reading the process environment.

#include <filesystem>
#include <optional>
#include <string>

namespace ombrin {

// The variable's value, empty text included; none when it is not set.
[[nodiscard]] std::optional<std::string> env_var(const char* name);
// The path of the running executable, or none when the system does not tell.
[[nodiscard]] std::optional<std::filesystem::path> running_executable();

}  // namespace ombrin
