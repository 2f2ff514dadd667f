/*
 * Checks that running_executable gives this test binary's path as absolute, already canonical, and
 * with the stem test_base.
 */
#include "base/environment.h"

#include <gtest/gtest.h>

namespace ombrin {
namespace {

namespace fs = std::filesystem;

TEST(RunningExecutable, IsThisTestInCanonicalForm) {
  const auto executable = running_executable();
  ASSERT_TRUE(executable);
  EXPECT_TRUE(executable->is_absolute());
  EXPECT_EQ(fs::canonical(*executable), *executable);
  EXPECT_EQ(executable->stem(), "test_base");
}

}  // namespace
}  // namespace ombrin
