// The autostart entry: its Exec line for awkward program paths, where it lives, and writing and removing it.
#include "app/autostart.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "base/environment.h"
#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ombrin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string exec_line(const std::string& entry) {
  const auto start = entry.find("\nExec=");
  const auto end = entry.find('\n', start + 1);
  return entry.substr(start + 1, end - start - 1);
}

TEST(AutostartEntry, QuotesTheProgramAsDesktopEntriesWant) {
  struct Case {
    const char* program;
    const char* exec;
  };
  const Case cases[] = {
      {"/opt/ombrin/ombrin", "Exec=/opt/ombrin/ombrin --autostart"},
      {"/home/zoë/Ombrin/ombrin", "Exec=/home/zoë/Ombrin/ombrin --autostart"},
      {"/home/a b/ombrin", R"(Exec="/home/a b/ombrin" --autostart)"},
      {"/home/a\"b/ombrin", R"(Exec="/home/a\\"b/ombrin" --autostart)"},
      {"/home/$HOME/ombrin", R"(Exec="/home/\\$HOME/ombrin" --autostart)"},
      {"/home/a`id`/ombrin", R"(Exec="/home/a\\`id\\`/ombrin" --autostart)"},
      {"/home/a\\b/ombrin", R"(Exec="/home/a\\\\b/ombrin" --autostart)"},
      {"/home/100%/ombrin", "Exec=/home/100%%/ombrin --autostart"},
      {"/home/50% off/ombrin", R"(Exec="/home/50%% off/ombrin" --autostart)"},
      {"/home/a;rm -rf ~/ombrin", R"(Exec="/home/a;rm -rf ~/ombrin" --autostart)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto entry = autostart_entry(c.program);
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(exec_line(*entry), c.exec);
    EXPECT_THAT(*entry, StartsWith("[Desktop Entry]\nType=Application\n"));
  }
}

TEST(AutostartEntry, RefusesPathsAnEntryCannotHold) {
  for (const char* program : {"/home/a\nExec=evil/ombrin", "/home/a\tb/ombrin", "/home/\xff/ombrin"}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(autostart_entry(program));
  }
}

// The desktop's own checker agrees with the entry, awkward path and all.
TEST(AutostartEntry, PassesTheDesktopEntryValidator) {
  testing::TempDir dir;
  const auto entry = dir / "dev.quorvane.app.desktop";
  ASSERT_TRUE(enable_autostart(entry, "/home/a \"b\" $c\\d 100%/ombrin"));
  if (std::system("command -v desktop-file-validate >/dev/null") != 0)
    GTEST_SKIP() << "desktop-file-validate is not installed";
  const std::string command = "desktop-file-validate '" + entry.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(AutostartEntry, IsWrittenWholeAndRemoved) {
  testing::TempDir dir;
  const auto entry = dir / "config" / "autostart" / "dev.quorvane.app.desktop";
  EXPECT_FALSE(autostart_enabled(entry));
  EXPECT_TRUE(disable_autostart(entry));  // nothing there is fine

  ASSERT_TRUE(enable_autostart(entry, "/opt/ombrin/ombrin"));
  EXPECT_TRUE(autostart_enabled(entry));
  EXPECT_THAT(testing::read_file(entry), HasSubstr("\nExec=/opt/ombrin/ombrin --autostart\n"));
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  // Writing again replaces the entry; a refused path leaves it as it was.
  ASSERT_TRUE(enable_autostart(entry, "/usr/bin/ombrin"));
  EXPECT_FALSE(enable_autostart(entry, "/usr/bin/a\nb"));
  EXPECT_THAT(testing::read_file(entry), HasSubstr("\nExec=/usr/bin/ombrin --autostart\n"));

  ASSERT_TRUE(disable_autostart(entry));
  EXPECT_FALSE(autostart_enabled(entry));
}

TEST(AutostartEntry, AFolderThatCannotBeWrittenIsAClearError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  testing::TempDir dir;
  const auto autostart = dir / "autostart";
  fs::create_directories(autostart);
  fs::permissions(autostart, fs::perms::owner_read | fs::perms::owner_exec);
  auto written = enable_autostart(autostart / "dev.quorvane.app.desktop", "/opt/ombrin/ombrin");
  fs::permissions(autostart, fs::perms::owner_all);
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(), StartsWith("Could not write "));
}

TEST(AutostartArgument, IsFoundAnywhereOnTheCommandLine) {
  char program[] = "ombrin", flag[] = "--autostart", other[] = "--other";
  char* with[] = {program, other, flag};
  char* without[] = {program, other};
  EXPECT_TRUE(started_from_autostart(3, with));
  EXPECT_FALSE(started_from_autostart(2, without));
}

}  // namespace
}  // namespace ombrin
