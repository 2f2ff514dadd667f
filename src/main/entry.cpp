#include "main/entry.h"

#include "app/autostart.h"
#include "app/handover.h"
#include "app/production.h"
#include "app/settings.h"
#include "app/startup.h"
#include "base/http.h"
#include "base/thread.h"

namespace ombrin {

int run_ombrin(gtk::GtkPlatform& platform, int argc, char** argv) {
  http_global_init();
  const Settings settings = read_process_settings();
  Workers workers;
  const HandoverArguments handover = read_handover_arguments(argc, argv);
  Application app(platform,
                  production_options(settings, started_from_autostart(argc, argv), handover, workers));
  const int status = run_application(platform, app, settings);
  // Every thread ends before what it uses goes: the daemon thread, the update loop and whatever a click
  // started.
  workers.stop();
  workers.join();
  const auto new_version = app.restarted_into();
  const auto install = app.install_path();
  if (!new_version || !install) return platform.finish(status);
  return platform.finish(status, [&](const std::filesystem::path& program) {
    return watch_new_copy_of(program, *install, *new_version, settings.come_up_limit);
  });
}

}  // namespace ombrin
