#pragma once
// Shared set-up for the watcher's tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/platform.h"

namespace ombrin::testing {

inline WindowSettings main_window_settings() {
  WindowSettings settings;
  settings.label = "main";
  settings.title = "Ombrin";
  return settings;
}

inline TraySettings main_tray_settings() {
  TraySettings settings;
  settings.id = "main";
  settings.tooltip = "Ombrin";
  return settings;
}

// Sets (or, given nothing, removes) an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value)
      ::setenv(name_, value->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Names a parameterised case after its `name` member, in test names and failure output.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

}  // namespace ombrin::testing
