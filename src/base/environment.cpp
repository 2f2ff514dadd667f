/*
 * Reads one environment variable as an owned copy, none when unset, and finds the running
 * executable by resolving /proc/self/exe.
 */
#include "base/environment.h"

#include <cstdlib>

namespace ombrin {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  // Any failure to resolve the link answers none.
  if (error || path.empty()) return std::nullopt;
  return path;
}

}  // namespace ombrin
