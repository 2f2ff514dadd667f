#include <cstdlib>

#include "base/environment.h"
#include "base/path_list.h"

extern char** environ;

namespace ombrin {

std::optional<std::string> env_var(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

PathStyle native_path_style() { return PathStyle::posix; }

}  // namespace ombrin
