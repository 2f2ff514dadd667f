/*
 * Finds the running executable by resolving the /proc/self/exe link, and names POSIX as this
 * system's path style.
 */
#include "base/environment.h"
#include "base/path_list.h"

namespace ombrin {

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

PathStyle native_path_style() { return PathStyle::posix; }

}  // namespace ombrin
