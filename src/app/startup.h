#pragma once
// Process start: the configuration built on its own big-stack thread, then the run on the platform.

#include "app/application.h"
#include "platform/platform.h"

namespace ombrin {

inline constexpr int kStartupFailureStatus = 101;

// Runs the application on the platform until it exits; answers the process exit status. `login_entry`:
// where the desktop keeps the entry that starts it at login.
[[nodiscard]] int run_application(Platform& platform, Application& app,
                                  const std::filesystem::path& login_entry = {});

}  // namespace ombrin
