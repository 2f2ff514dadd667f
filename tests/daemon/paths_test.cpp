// The per-user folders and whether this copy of Ombrin is the installed one.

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

// ---- base folders

struct BaseFolderCase {
  const char* name;
  std::optional<std::string> userprofile, home_var, quorvane_home, localappdata, xdg_data_home;
  std::string profile, daemon_home, local_data;
};

void PrintTo(const BaseFolderCase& c, std::ostream* os) { *os << c.name; }

class BaseFolders : public DaemonTest, public ::testing::WithParamInterface<BaseFolderCase> {};

TEST_P(BaseFolders, FollowTheEnvironment) {
  const auto& c = GetParam();
  if (native_path_style() == PathStyle::windows && std::string_view(c.name) == "AbsoluteXdgDataHome")
    GTEST_SKIP() << "a path without a drive is not absolute on Windows";
  auto apply = [&](const char* variable, const std::optional<std::string>& value) {
    if (value)
      env.set(variable, *value);
    else
      env.unset(variable);
  };
  apply("USERPROFILE", c.userprofile);
  apply("HOME", c.home_var);
  apply("QUORVANE_HOME", c.quorvane_home);
  apply("LOCALAPPDATA", c.localappdata);
  apply("XDG_DATA_HOME", c.xdg_data_home);
  EXPECT_EQ(profile_dir(), fs::path(c.profile));
  EXPECT_EQ(daemon_home(), fs::path(c.daemon_home));
  EXPECT_EQ(local_app_data(), fs::path(c.local_data));
  EXPECT_EQ(copy_root(), fs::path(c.local_data) / "quorvane");
}

INSTANTIATE_TEST_SUITE_P(Cases, BaseFolders,
                         ::testing::Values(BaseFolderCase{"UserprofileFirst",
                                                          "/users/ada",
                                                          "/home/ada",
                                                          {},
                                                          {},
                                                          {},
                                                          "/users/ada",
                                                          "/users/ada/quorvane",
                                                          "/users/ada/.local/share"},
                                           BaseFolderCase{"EmptyUserprofileFallsToHome",
                                                          "",
                                                          "/home/ada",
                                                          {},
                                                          {},
                                                          {},
                                                          "/home/ada",
                                                          "/home/ada/quorvane",
                                                          "/home/ada/.local/share"},
                                           BaseFolderCase{"QuorvaneHomeWins",
                                                          {},
                                                          "/home/ada",
                                                          "/srv/q",
                                                          {},
                                                          {},
                                                          "/home/ada",
                                                          "/srv/q",
                                                          "/home/ada/.local/share"},
                                           BaseFolderCase{"LocalappdataWins",
                                                          {},
                                                          "/home/ada",
                                                          {},
                                                          "/data/local",
                                                          "/xdg",
                                                          "/home/ada",
                                                          "/home/ada/quorvane",
                                                          "/data/local"},
                                           BaseFolderCase{"AbsoluteXdgDataHome",
                                                          {},
                                                          "/home/ada",
                                                          {},
                                                          {},
                                                          "/xdg",
                                                          "/home/ada",
                                                          "/home/ada/quorvane",
                                                          "/xdg"},
                                           BaseFolderCase{"RelativeXdgDataHomeIgnored",
                                                          {},
                                                          "/home/ada",
                                                          {},
                                                          {},
                                                          "xdg",
                                                          "/home/ada",
                                                          "/home/ada/quorvane",
                                                          "/home/ada/.local/share"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// ---- inside or outside the checkout

TEST(PathStartsWith, ComparesWholeComponents) {
  EXPECT_TRUE(path_starts_with("/work/main/build/ombrin", "/work/main"));
  EXPECT_TRUE(path_starts_with("/work/main/build/ombrin", "/work/main/"));
  EXPECT_TRUE(path_starts_with("/work/main", "/work/main"));
  EXPECT_FALSE(path_starts_with("/work/mainline/ombrin", "/work/main"));
  EXPECT_FALSE(path_starts_with("/work", "/work/main"));
  EXPECT_FALSE(path_starts_with("/opt/ombrin/ombrin", "/work/main"));
}

TEST(OutsideCheckout, TheseTestsRunFromTheCheckout) {
  const auto executable = running_executable();
  ASSERT_TRUE(executable);
  EXPECT_FALSE(outside_checkout(*executable, OMBRIN_SOURCE_DIR));
}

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
  for (const Case& c : {Case{"checkout run from the checkout", checkout, inside, false},
                        Case{"checkout run from elsewhere", checkout, outside, false},
                        Case{"installed copy run from the checkout", copy, inside, false},
                        Case{"installed copy run from elsewhere", copy, outside, true}})
    EXPECT_EQ(is_installed(c.location, c.executable, repo), c.installed) << c.name;
}

}  // namespace
}  // namespace ombrin
