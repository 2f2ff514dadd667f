/*
 * POSIX environment access through getenv, setenv with overwrite, unsetenv and the environ array,
 * all acting on the process's own environment in place.
 */
#include <cstdlib>

#include "scoped_env.h"

extern char** environ;

namespace ombrin::testing {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void set_variable(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

void unset_variable(const char* name) { ::unsetenv(name); }

std::vector<std::string> process_environment() {
  std::vector<std::string> entries;
  // A null environ yields an empty list.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

}  // namespace ombrin::testing
