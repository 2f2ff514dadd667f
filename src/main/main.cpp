// Process entry: the GTK backend runs the portable application.

#include <cstdio>
#include <cstdlib>

#include "main/startup.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/http.h"

int main() {
  ombrin::http_global_init();
  static ombrin::gtk::GtkPlatform platform;
  static const ombrin::SetupSteps steps = ombrin::production_steps();
  const int status = ombrin::run_application(platform, steps);
  // Detached worker threads may still run: end the process without tearing down what they use.
  std::fflush(nullptr);
  std::_Exit(status);
}
