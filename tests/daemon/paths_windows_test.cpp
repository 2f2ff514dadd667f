// The checkout comparison with Windows' extended-length paths.

#include <gtest/gtest.h>

#include "base/path_list.h"
#include "daemon/paths.h"
#include "daemon_sandbox.h"

namespace ombrin {
namespace {

using testing::DaemonTest;
using testing::write_file;
namespace fs = std::filesystem;

TEST_F(DaemonTest, OutsideCheckoutReadsExtendedLengthPaths) {
  const fs::path repo = temp.path() / "repo";
  write_file(repo / "build" / "ombrin.exe", "");
  write_file(temp.path() / "opt" / "ombrin.exe", "");
  // Puts the extended-length marker in front of the absolute form of a path, going through the
  // UTF-8 helpers, so one file can be written both plainly and prefixed.
  const auto extended = [](const fs::path& path) {
    return utf8_path("\\\\?\\" + path_utf8(fs::absolute(path)));
  };
  struct Case {
    const char* name;
    fs::path executable, root;
    bool outside;
  };
  // The prefix on either side, on both, or on a path outside the checkout must not change the
  // answer the plain paths would give.
  const Case cases[] = {
      {"prefixed executable inside", extended(repo / "build" / "ombrin.exe"), repo, false},
      {"prefixed checkout", repo / "build" / "ombrin.exe", extended(repo), false},
      {"both prefixed", extended(repo / "build" / "ombrin.exe"), extended(repo), false},
      {"prefixed executable outside", extended(temp.path() / "opt" / "ombrin.exe"), repo, true},
  };
  for (const auto& c : cases) EXPECT_EQ(outside_checkout(c.executable, c.root), c.outside) << c.name;
}

}  // namespace
}  // namespace ombrin
