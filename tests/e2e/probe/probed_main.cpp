// The application as it ships, on a desktop backend that also writes what its window shows for the
// end-to-end tests.

#include "main/entry.h"
#include "page_probe.h"

int main(int argc, char** argv) {
  ombrin::testing::ProbingPlatform platform;
  return ombrin::run_ombrin(platform, argc, argv);
}
