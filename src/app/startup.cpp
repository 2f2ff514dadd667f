/*
 * Starts the process. It builds the compiled-in configuration on a thread with an 8 MiB stack,
 * then hands the platform a shell description and hooks that pass each platform event on to the
 * application. A failure of the configuration thread, of the configuration itself or of the
 * platform run prints one line to standard error and answers kStartupFailureStatus.
 */
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/config.h"
#include "base/thread.h"

namespace ombrin {
namespace {

constexpr std::size_t kConfigStackBytes = std::size_t{8} * 1024 * 1024;

void print_error(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
}

}  // namespace

int run_application(Platform& platform, Application& app, const Settings& settings) {
  ShellHooks hooks{
      .setup = [&app, &platform]() -> Status {
        auto done = app.setup();
        if (!done) {
          print_error("Failed to setup app: " + done.error());
          // A failed setup asks the platform to exit with the startup failure status, and still
          // hands the failed Status back to it.
          platform.exit(kStartupFailureStatus);
        }
        return done;
      },
      .on_second_instance = [&app] { app.on_second_instance(); },
      .on_command = [&app](const CommandCall& call) { return app.on_command(call); },
      .on_close_requested = [&app](Window& window) { return app.on_close_requested(window); },
      .on_notification_activated = [&app] { app.on_notification_activated(); },
      .on_running_copy_silent =
          [] { print_error("Ombrin is already running but does not answer; this start ends."); },
      .on_page_trouble = [&app](Window&, const PageTrouble& trouble) { app.on_page_trouble(trouble); },
  };

  // Holds a failure until the configuration thread assigns the built value, so the check below
  // never reads an unset result.
  Result<AppConfig> config = fail("the configuration thread did not run");
  if (auto ran = run_with_stack(
          kConfigStackBytes, [&config] { config = build_configuration(); },
          "unable to create thread with 8MiB stack");
      !ran) {
    print_error(ran.error());
    return kStartupFailureStatus;
  }
  if (!config) {
    print_error("failed to build the compiled-in configuration during its creation: " + config.error());
    return kStartupFailureStatus;
  }

  // The asset lambda takes the local page out of config; config is not read after this.
  ShellConfig shell{
      .identifier = config->identifier,
      .name = std::string(kProductName),
      .open_action = "Open Ombrin",
      .login_entry = settings.login_entry,
      .display = settings.display,
      .asset = [page = std::move(config->local_page)](std::string_view path) -> std::optional<std::string> {
        // Only the index page is served, with or without a leading slash; every other path answers
        // none.
        if (path == "index.html" || path == "/index.html") return page;
        return std::nullopt;
      },
  };
  // The hooks hold references to app and platform, which outlive this call because the run ends
  // before this function returns.
  auto status = platform.run(shell, std::move(hooks));
  if (!status) {
    print_error("Ombrin could not start: " + status.error());
    return kStartupFailureStatus;
  }
  // A successful run answers the platform's own exit status.
  return *status;
}

}  // namespace ombrin
