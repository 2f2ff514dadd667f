#pragma once
// Process start: the configuration built on its own big-stack thread, then the run on the platform.

#include "app/application.h"
#include "app/settings.h"
#include "platform/platform.h"

namespace ombrin {

inline constexpr int kStartupFailureStatus = 101;

// Runs the application on the platform until it exits; answers the process exit status. The settings say
// where the desktop keeps the entry that starts it at login and which display it opens.
[[nodiscard]] int run_application(Platform& platform, Application& app, const Settings& settings = {});

}  // namespace ombrin
