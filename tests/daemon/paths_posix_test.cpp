// The checkout comparison where POSIX systems decide it: symbolic links.

#include <gtest/gtest.h>

#include "daemon/paths.h"
#include "daemon_sandbox.h"

namespace ombrin {
namespace {

using testing::DaemonTest;
using testing::write_file;
namespace fs = std::filesystem;

TEST_F(DaemonTest, OutsideCheckoutComparesCanonicalForms) {
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo / "build");
  write_file(repo / "build" / "ombrin", "");
  fs::create_directory_symlink(repo, temp.path() / "repo-link");
  write_file(temp.path() / "opt" / "ombrin", "");

  EXPECT_FALSE(outside_checkout(repo / "build" / "ombrin", repo));
  EXPECT_FALSE(outside_checkout(repo / "build" / "ombrin", temp.path() / "repo-link"));
  EXPECT_FALSE(outside_checkout(temp.path() / "repo-link" / "build" / ".." / "build" / "ombrin", repo));
  EXPECT_TRUE(outside_checkout(temp.path() / "opt" / "ombrin", repo));
  // A checkout that is not on this machine is compared as recorded.
  EXPECT_TRUE(outside_checkout(temp.path() / "opt" / "ombrin", "/nowhere/checkout"));
}

}  // namespace
}  // namespace ombrin
