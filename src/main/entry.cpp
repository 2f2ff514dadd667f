#include "main/entry.h"

#include "app/autostart.h"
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
  Application app(platform, production_options(settings, started_from_autostart(argc, argv), workers));
  const int status = run_application(platform, app, settings);
  // Every thread ends before what it uses goes: the daemon thread, the update loop and whatever a click
  // started.
  workers.stop();
  workers.join();
  return platform.finish(status);
}

}  // namespace ombrin
