#pragma once
// Shared set-up for the watcher's tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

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
  settings.title = "Ombrin";
  settings.tooltip = "Ombrin";
  return settings;
}

// Names a parameterised case after its `name` member, in test names and failure output.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

}  // namespace ombrin::testing
