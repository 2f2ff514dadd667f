// The application as it ships, on a desktop backend that also writes what its window shows for the
// end-to-end tests.

#include "app/autostart.h"
#include "app/production.h"
#include "app/startup.h"
#include "base/http.h"
#include "page_probe.h"

int main(int argc, char** argv) {
  ombrin::http_global_init();
  static ombrin::testing::ProbingPlatform platform;
  static ombrin::Application app(platform,
                                 ombrin::production_options(ombrin::started_from_autostart(argc, argv)));
  ombrin::end_process(ombrin::run_application(platform, app));
}
