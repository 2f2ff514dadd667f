// Process entry: the application as it ships, on the GTK desktop.

#include "app/autostart.h"
#include "app/production.h"
#include "app/startup.h"
#include "base/http.h"
#include "platform/gtk/gtk_platform.h"

int main(int argc, char** argv) {
  ombrin::http_global_init();
  // Both live until the process ends: detached worker threads use them to the last moment.
  static ombrin::gtk::GtkPlatform platform;
  static ombrin::Application app(platform,
                                 ombrin::production_options(ombrin::started_from_autostart(argc, argv)));
  ombrin::end_process(ombrin::run_application(platform, app));
}
