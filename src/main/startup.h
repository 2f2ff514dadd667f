#pragma once
// Process start: assembly, the configuration thread, the setup step and the run.

#include <functional>

#include "daemon/cells.h"
#include "shell/app.h"

namespace ombrin {

// What the setup step starts, in its order; tests put their own in.
struct SetupSteps {
  std::function<DaemonRoot(App&)> prepare_daemon;
  std::function<Status(App&)> build_tray;
  std::function<void(App&)> update_loop;
  std::function<void(App&, WindowHandle)> daemon_thread;
};

[[nodiscard]] SetupSteps production_steps();

// Runs the application on the platform; answers the process exit status.
[[nodiscard]] int run_application(Platform& platform, const SetupSteps& steps);

// The setup step itself; exposed for tests.
[[nodiscard]] Status setup(App& app, const SetupSteps& steps);

inline constexpr int kStartupFailureStatus = 101;

}  // namespace ombrin
