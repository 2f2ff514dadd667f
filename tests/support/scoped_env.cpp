#include "scoped_env.h"

#include <cstdlib>

namespace ombrin::testing {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) {
  if (value) {
    set(name, *value);
  } else {
    unset(name);
  }
}

ScopedEnv::~ScopedEnv() {
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->second)
      ::setenv(it->first.c_str(), it->second->c_str(), 1);
    else
      ::unsetenv(it->first.c_str());
  }
}

void ScopedEnv::remember(const char* name) {
  const char* old = std::getenv(name);
  saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
}

void ScopedEnv::set(const char* name, const std::string& value) {
  remember(name);
  ::setenv(name, value.c_str(), 1);
}

void ScopedEnv::unset(const char* name) {
  remember(name);
  ::unsetenv(name);
}

}  // namespace ombrin::testing
