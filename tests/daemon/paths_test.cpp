// Whether this copy of Ombrin is the installed one.

#include "daemon/paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/environment.h"
#include "base/path_list.h"
#include "daemon_sandbox.h"

namespace ombrin {
namespace {

using testing::DaemonTest;
using testing::write_file;
namespace fs = std::filesystem;

// ---- inside or outside the checkout

TEST(OutsideCheckout, TheseTestsRunFromTheCheckout) {
  // running_executable gives an optional path; the assertion stops the test before the dereference
  // below if the binary could not find its own location.
  const auto executable = running_executable();
  ASSERT_TRUE(executable);
  EXPECT_FALSE(outside_checkout(*executable, OMBRIN_SOURCE_DIR));
}

// Of the four pairings only an installed location whose executable lies outside the repo counts as
// installed: a checkout location is not installed from either place, and an installed copy run
// from inside the checkout still counts as not installed.
TEST_F(DaemonTest, OnlyAnInstalledCopyRunOutsideTheCheckoutIsInstalled) {
  const fs::path repo = temp.path() / "repo", inside = repo / "build" / "ombrin",
                 outside = temp.path() / "opt" / "ombrin";
  write_file(inside, "");
  write_file(outside, "");
  const DaemonLocation checkout{RepoRoot{repo}, std::nullopt, std::string(testing::kTestVersion)};
  const DaemonLocation copy{InstalledRoot{temp.path() / "copy"}, "/opt/node",
                            std::string(testing::kTestVersion)};
  struct Case {
    const char* name;
    const DaemonLocation& location;
    const fs::path& executable;
    bool installed;
  };
  // Each case's name is streamed onto its expectation so a failing row says which pairing broke.
  for (const Case& c : {Case{"checkout run from the checkout", checkout, inside, false},
                        Case{"checkout run from elsewhere", checkout, outside, false},
                        Case{"installed copy run from the checkout", copy, inside, false},
                        Case{"installed copy run from elsewhere", copy, outside, true}})
    EXPECT_EQ(is_installed(c.location, c.executable, repo), c.installed) << c.name;
}

}  // namespace
}  // namespace ombrin
