/*
 * Saves each variable's earlier value before changing it and restores them in reverse order when
 * destroyed. With X set to a, then b, saved_ holds (X, original) then (X, a), so X goes back to a
 * and finally to its original value.
 */
#include "scoped_env.h"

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
      set_variable(it->first.c_str(), *it->second);
    else
      unset_variable(it->first.c_str());
  }
}

void ScopedEnv::remember(const char* name) { saved_.emplace_back(name, variable(name)); }

void ScopedEnv::set(const char* name, const std::string& value) {
  remember(name);
  set_variable(name, value);
}

void ScopedEnv::unset(const char* name) {
  remember(name);
  unset_variable(name);
}

}  // namespace ombrin::testing
