/*
 * Runs the current test again in a copy of this executable placed in a temporary folder outside
 * the checkout. The folder is passed to the copy through an environment variable, which also tells
 * the copy to run the body itself.
 */
#include "installed_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "daemon/cells.h"
#include "daemon/layout.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace ombrin::testing {

namespace {
constexpr const char* kMarker = "OMBRIN_TEST_INSTALLED_COPY";
}

bool rerun_as_installed_copy() {
  namespace fs = std::filesystem;
  // In the copy, the marker names its outside folder, which becomes the daemon root.
  if (const char* root = std::getenv(kMarker)) {
    DAEMON_ROOT.set(InstalledRoot{root});
    if (!is_installed()) ADD_FAILURE() << "the outside copy does not count as installed";
    return false;
  }
  TempDir outside;
  const auto copy = outside / "test_update_install";
  std::error_code error;
  // Tries a hard link to the running executable first and falls back to a full copy, for example
  // when the temporary folder is on another filesystem.
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (!error) fs::create_hard_link(self, copy, error);
  if (error) fs::copy_file(self, copy, error);
  if (error) {
    ADD_FAILURE() << "could not place a copy of the test outside the checkout: " << error.message();
    return true;
  }
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The filter makes the copy run only this one test.
  const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
  const auto log = outside / "output.log";
  setenv(kMarker, outside.path().c_str(), 1);
  const int status = run_program({copy.string(), filter}, log);
  // Unset again so later tests in this binary make their own copy.
  unsetenv(kMarker);
  EXPECT_EQ(status, 0) << "the test failed in the installed copy:\n" << read_file(log);
  return true;
}

}  // namespace ombrin::testing
