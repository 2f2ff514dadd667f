// The user's folders, from the variables Ombrin started with.

#include "base/folders.h"

#include <gtest/gtest.h>

#include "base/path_list.h"

namespace ombrin {
namespace {

namespace fs = std::filesystem;

// Each case passes the variables as arguments, so the test reads none of the real environment.
TEST(Folders, FollowTheVariables) {
  struct Case {
    const char* name;
    std::optional<std::string> userprofile, home, localappdata, xdg_data_home, xdg_config_home;
    fs::path profile, local_data, config;
  };
  // The precedence the cases fix: the profile takes a non-empty USERPROFILE, then HOME. Local data
  // takes LOCALAPPDATA, then an absolute XDG_DATA_HOME, then profile/.local/share. Config takes an
  // absolute XDG_CONFIG_HOME, then profile/.config.
  const Case cases[] = {
      {"USERPROFILE first",
       "/users/ada",
       "/home/ada",
       {},
       {},
       {},
       "/users/ada",
       "/users/ada/.local/share",
       "/users/ada/.config"},
      {"an empty USERPROFILE falls to HOME",
       "",
       "/home/ada",
       {},
       {},
       {},
       "/home/ada",
       "/home/ada/.local/share",
       "/home/ada/.config"},
      {"LOCALAPPDATA wins",
       {},
       "/home/ada",
       "/data/local",
       "/xdg",
       {},
       "/home/ada",
       "/data/local",
       "/home/ada/.config"},
      {"an absolute XDG_DATA_HOME",
       {},
       "/home/ada",
       {},
       "/xdg",
       {},
       "/home/ada",
       "/xdg",
       "/home/ada/.config"},
      {"a relative XDG_DATA_HOME is ignored",
       {},
       "/home/ada",
       {},
       "xdg",
       {},
       "/home/ada",
       "/home/ada/.local/share",
       "/home/ada/.config"},
      {"an absolute XDG_CONFIG_HOME",
       {},
       "/home/ada",
       {},
       {},
       "/conf",
       "/home/ada",
       "/home/ada/.local/share",
       "/conf"},
      {"a relative XDG_CONFIG_HOME is ignored",
       {},
       "/home/ada",
       {},
       {},
       "conf",
       "/home/ada",
       "/home/ada/.local/share",
       "/home/ada/.config"},
  };
  for (const Case& c : cases) {
    // A path without a drive is not absolute on Windows.
    if (native_path_style() == PathStyle::windows && (c.xdg_data_home || c.xdg_config_home)) continue;
    // The computed profile feeds the other two calls, so a wrong profile shows up in all three
    // checks.
    const fs::path profile = profile_folder(c.userprofile, c.home);
    EXPECT_EQ(profile, c.profile) << c.name;
    EXPECT_EQ(local_data_folder(profile, c.localappdata, c.xdg_data_home), c.local_data) << c.name;
    EXPECT_EQ(config_folder(profile, c.xdg_config_home), c.config) << c.name;
  }
}

TEST(Folders, TheCacheFolderFollowsAnAbsoluteXdgCacheHome) {
  struct Case {
    std::optional<std::string> xdg_cache_home;
    fs::path cache;
  };
  // Each platform gets its own absolute paths, since /xdg/cache has no drive and is not absolute
  // on Windows.
  const fs::path profile = native_path_style() == PathStyle::windows ? "C:/users/ada" : "/home/ada";
  const std::string absolute = native_path_style() == PathStyle::windows ? "C:/xdg/cache" : "/xdg/cache";
  // Unset, empty and relative values all fall back to profile/.cache; only an absolute value
  // replaces it.
  const Case cases[] = {
      {std::nullopt, profile / ".cache"},
      {"", profile / ".cache"},
      {"cache", profile / ".cache"},
      {absolute, absolute},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cache_folder(profile, c.xdg_cache_home), c.cache) << c.xdg_cache_home.value_or("unset");
}

TEST(Folders, WithoutAProfileVariableTheAccountsHomeOrNothing) {
  // With no USERPROFILE and an empty HOME, profile_folder falls to account_home, or to an empty
  // path when that gives nothing.
  EXPECT_EQ(profile_folder(std::nullopt, ""), account_home().value_or(fs::path()));
}

}  // namespace
}  // namespace ombrin
