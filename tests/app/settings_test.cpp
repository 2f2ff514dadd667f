// What Ombrin takes from its environment at start, and the settings it cannot use.

#include "app/settings.h"

#include <gtest/gtest.h>

#include "app/handover.h"

namespace ombrin {
namespace {

namespace fs = std::filesystem;

const fs::path kWorking = "/run/where/started";

Settings settings_of(std::vector<std::string> variables) {
  variables.push_back("HOME=/home/ada");
  return read_settings(variables, kWorking);
}

TEST(Settings, WhereOmbrinAndTheDaemonMeet) {
  struct Case {
    const char* name;
    std::vector<std::string> variables;
    std::expected<DaemonSite, UnusableSetting> site;
  };
  using Why = UnusableSetting::Why;
  const auto site = [](std::uint16_t port, fs::path home) {
    return std::expected<DaemonSite, UnusableSetting>(DaemonSite{port, std::move(home)});
  };
  const auto unusable = [](const char* variable, const char* value, Why why) {
    return std::expected<DaemonSite, UnusableSetting>(std::unexpect, UnusableSetting{variable, value, why});
  };
  const Case cases[] = {
      {"defaults", {}, site(7420, "/home/ada/quorvane")},
      {"a port", {"QUORVANE_PORT=+7421"}, site(7421, "/home/ada/quorvane")},
      {"an empty port is the default", {"QUORVANE_PORT="}, site(7420, "/home/ada/quorvane")},
      // Not a number: the daemon falls back to the default as well, so the two still meet.
      {"text is the default", {"QUORVANE_PORT=abc"}, site(7420, "/home/ada/quorvane")},
      {"beyond the last port is the default", {"QUORVANE_PORT=70000"}, site(7420, "/home/ada/quorvane")},
      // The daemon would listen wherever the system puts it.
      {"port 0", {"QUORVANE_PORT=0"}, unusable("QUORVANE_PORT", "0", Why::not_a_port)},
      {"port 0 written long", {"QUORVANE_PORT=+000"}, unusable("QUORVANE_PORT", "+000", Why::not_a_port)},
      {"an absolute home", {"QUORVANE_HOME=/srv/q"}, site(7420, "/srv/q")},
      // The daemon starts in another folder: it is given the home as Ombrin resolved it.
      {"a relative home", {"QUORVANE_HOME=q/../home"}, site(7420, "/run/where/started/home")},
      {"an empty home", {"QUORVANE_HOME="}, unusable("QUORVANE_HOME", "", Why::empty)},
      {"a home that is not text",
       {"QUORVANE_HOME=/srv/\xff"},
       unusable("QUORVANE_HOME", "/srv/\xEF\xBF\xBD", Why::not_text)},
  };
  for (const Case& c : cases) EXPECT_EQ(settings_of(c.variables).site, c.site) << c.name;
}

TEST(Settings, FoldersAreAbsolute) {
  const Settings relative = settings_of({"LOCALAPPDATA=local", "QUORVANE_REPO=checkout", "USERPROFILE=me"});
  EXPECT_EQ(relative.copy_root, kWorking / "local" / "quorvane");
  EXPECT_EQ(relative.repo, kWorking / "checkout");
  EXPECT_EQ(relative.scripts.profile, kWorking / "me");
  EXPECT_EQ(settings_of({}).copy_root, fs::path("/home/ada/.local/share/quorvane"));
  EXPECT_EQ(settings_of({}).repo, std::nullopt);
}

TEST(Settings, TheAutostartEntryLivesInTheUsersConfigFolder) {
  EXPECT_EQ(settings_of({"XDG_CONFIG_HOME=/elsewhere/config"}).login_entry,
            fs::path("/elsewhere/config/autostart/dev.quorvane.app.desktop"));
  // A relative value is not a config folder: the default is used.
  EXPECT_EQ(settings_of({"XDG_CONFIG_HOME=config"}).login_entry,
            fs::path("/home/ada/.config/autostart/dev.quorvane.app.desktop"));
}

TEST(Settings, TheReleaseDownloadIsKeptInTheUsersCache) {
  const std::pair<std::vector<std::string>, fs::path> cases[] = {
      {{}, "/home/ada/.cache/ombrin/update"},
      {{"XDG_CACHE_HOME=/elsewhere/cache"}, "/elsewhere/cache/ombrin/update"},
      // A relative value is not a cache folder: the default is used.
      {{"XDG_CACHE_HOME=cache"}, "/home/ada/.cache/ombrin/update"},
      {{"LOCALAPPDATA=/local", "XDG_CACHE_HOME=/elsewhere/cache"}, "/local/ombrin/cache/update"},
      {{"LOCALAPPDATA=local"}, kWorking / "local" / "ombrin" / "cache" / "update"},
  };
  for (const auto& [variables, folder] : cases)
    EXPECT_EQ(settings_of(variables).update_cache, folder) << ::testing::PrintToString(variables);
}

TEST(Settings, WhatTheScriptsAndTheUpdaterTake) {
  const Settings settings = settings_of({"PATH=/usr/bin", "APPDATA=/roaming", "SSL_CERT_FILE=/ca.pem"});
  EXPECT_EQ(settings.scripts.path, "/usr/bin");
  EXPECT_EQ(settings.scripts.appdata, "/roaming");
  EXPECT_EQ(settings.scripts.variables,
            (std::vector<std::string>{"PATH=/usr/bin", "APPDATA=/roaming", "SSL_CERT_FILE=/ca.pem",
                                      "HOME=/home/ada"}));
  EXPECT_EQ(settings.ca_file, fs::path("/ca.pem"));
  EXPECT_EQ(settings_of({"SSL_CERT_FILE="}).ca_file, std::nullopt);
}

TEST(Settings, AVariableIsFoundByItsWholeName) {
  const std::vector<std::string> variables = {"PATHEXT=.X", "PATH=/bin", "EMPTY="};
  EXPECT_EQ(variable(variables, "PATH"), "/bin");
  EXPECT_EQ(variable(variables, "EMPTY"), "");
  EXPECT_EQ(variable(variables, "PAT"), std::nullopt);
}

TEST(Settings, HowLongANewCopyHasToComeUp) {
  using std::chrono::milliseconds;
  for (const auto& [value, limit] :
       std::initializer_list<std::pair<std::optional<std::string>, milliseconds>>{
           {std::nullopt, milliseconds(60000)},
           {"1500", milliseconds(1500)},
           {"", milliseconds(60000)},
           {"0", milliseconds(60000)},
           {"-5", milliseconds(60000)},
           {"12s", milliseconds(60000)}}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    std::vector<std::string> variables{"HOME=/home/ada"};
    if (value) variables.push_back("OMBRIN_COME_UP_LIMIT_MS=" + *value);
    EXPECT_EQ(read_settings(variables, "/").come_up_limit, limit);
  }
}

TEST(HandoverArguments, AreReadFromTheCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    HandoverArguments read;
  };
  for (const auto& c :
       {Case{{}, {}}, Case{{"--autostart"}, {}},
        Case{{"--report-up=7"}, {.report_up = 7, .rolled_back = std::nullopt}}, Case{{"--report-up=x"}, {}},
        Case{{"--report-up=-1"}, {}},
        Case{{"--rolled-back=1.3.0"}, {.report_up = std::nullopt, .rolled_back = "1.3.0"}},
        Case{{"--rolled-back="}, {}}, Case{{"--rolled-back=\xff<b>"}, {}}, Case{{"--rolled-back=1.3"}, {}}}) {
    std::vector<char*> argv{const_cast<char*>("ombrin")};
    for (const auto& argument : c.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    EXPECT_EQ(read_handover_arguments(static_cast<int>(argv.size()), argv.data()), c.read)
        << (c.arguments.empty() ? "" : c.arguments[0]);
  }
}

}  // namespace
}  // namespace ombrin
