// Process entry: the application as it ships, on the GTK desktop.

#include "app/production.h"
#include "app/startup.h"
#include "base/http.h"
#include "platform/gtk/gtk_platform.h"

int main() {
  ombrin::http_global_init();
  // Both live until the process ends: detached worker threads use them to the last moment.
  static ombrin::gtk::GtkPlatform platform;
  static ombrin::Application app(platform, ombrin::production_options());
  ombrin::end_process(ombrin::run_application(platform, app));
}
