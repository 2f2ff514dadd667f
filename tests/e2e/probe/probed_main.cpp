// The application as it ships, on a desktop backend that also writes what its window shows for the
// end-to-end tests.

#include "app/production.h"
#include "app/startup.h"
#include "base/http.h"
#include "page_probe.h"

int main() {
  ombrin::http_global_init();
  static ombrin::testing::ProbingPlatform platform;
  static ombrin::Application app(platform, ombrin::production_options());
  ombrin::end_process(ombrin::run_application(platform, app));
}
