/*
 * Starts the application. run_application builds the App and the page commands, then builds the
 * configuration on a thread with an 8 MiB stack. It gives the platform a shell config that serves
 * only the index page, along with hooks. The platform's setup hook runs setup: it records the
 * version and the daemon root, creates the main window, builds the tray and starts the update-loop
 * and daemon threads detached. A failed setup prints a message and asks the platform to exit with
 * 101; a failed configuration or platform run returns 101 itself.
 */
#include "main/startup.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <thread>

#include "build_info.h"
#include "main/big_stack_thread.h"
#include "main/page_commands.h"
#include "shell/config.h"
#include "shell/main_window.h"
#include "update/state.h"

namespace ombrin {
namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

void print_error(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}

// Worker threads are never joined; the end of the process ends them.
Status start_detached(const char* what, std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return {};
  } catch (const std::system_error& error) {
    return fail(std::string("failed to spawn the ") + what + " thread: " + error.what());
  }
}

}  // namespace

Status setup(App& app, const SetupSteps& steps) {
  APP_VERSION.set(build::kVersion);
  DAEMON_ROOT.set(steps.prepare_daemon(app));

  auto window = create_main_window(app);
  if (!window) return fail(window.error());

  const bool tray_built = steps.build_tray(app).has_value();
  // Without a tray an UpdateItem is managed instead, and HideToTray records whether the tray
  // exists.
  if (!tray_built) app.manage(UpdateItem{});
  app.manage(HideToTray{tray_built});

  // The update loop starts first. If it cannot be spawned, setup fails and the daemon thread is
  // never started.
  if (auto started = start_detached("update-loop", [&app, loop = steps.update_loop] { loop(app); }); !started)
    return started;
  // The window handle is moved into the daemon thread, so only that thread holds it.
  return start_detached("daemon", [&app, body = steps.daemon_thread, handle = std::move(*window)]() mutable {
    body(app, std::move(handle));
  });
}

int run_application(Platform& platform, const SetupSteps& steps) {
  // Lives until the process ends: detached threads hold references to it.
  auto& app = *new App(platform);
  app.emplace<UpdateState>();
  const CommandTable commands = page_commands();

  ShellHooks hooks{
      .setup = [&app, &steps]() -> Status {
        auto done = setup(app, steps);
        if (!done) {
          print_error("Failed to setup app: " + done.error());
          app.platform().exit(kStartupFailureStatus);
        }
        return done;
      },
      .on_second_instance = [&app] { on_second_instance(app); },
      .on_command = [&app, &commands](const CommandCall& call) { return commands.call(app, call); },
      .on_close_requested = [&app](Window& window) { return hide_on_close(app, window); },
  };

  // The outer Result reports a failed thread start; the inner one reports a failed configuration
  // build.
  auto config = run_on_thread_with_stack<Result<AppConfig>>(
      kConfigStackBytes, [] { return build_configuration(); }, "unable to create thread with 8MiB stack");
  if (!config) {
    print_error(config.error());
    return kStartupFailureStatus;
  }
  if (!*config) {
    print_error("failed to build the compiled-in configuration during its creation: " + config->error());
    return kStartupFailureStatus;
  }

  // The page is moved out once and copied into the asset function. Only "index.html" or
  // "/index.html" returns it; every other path returns nullopt.
  const std::string page = std::move((*config)->local_page);
  ShellConfig shell{
      .identifier = (*config)->identifier,
      .asset = [page](std::string_view path) -> std::optional<std::string> {
        if (path == "index.html" || path == "/index.html") return page;
        return std::nullopt;
      },
  };
  auto status = platform.run(shell, std::move(hooks));
  if (!status) {
    print_error("Ombrin could not start: " + status.error());
    return kStartupFailureStatus;
  }
  return *status;
}

}  // namespace ombrin
