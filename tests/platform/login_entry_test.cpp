// The entry that starts Ombrin at login: its Exec line for awkward program paths, and writing and removing
// it.

#include "platform/gtk/login_entry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace ombrin::gtk {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

LoginStart start_of(const std::string& program) {
  return {.name = "Ombrin",
          .comment = "Keeps an eye",
          .icon = "dev.quorvane.app",
          .command = {program, "--autostart"}};
}

std::string exec_line(const std::string& entry) {
  const auto start = entry.find("\nExec=");
  const auto end = entry.find('\n', start + 1);
  return entry.substr(start + 1, end - start - 1);
}

TEST(LoginEntry, QuotesTheProgramAsDesktopEntriesWant) {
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
    auto entry = login_entry_text(start_of(c.program));
    ASSERT_TRUE(entry) << entry.error();
    EXPECT_EQ(exec_line(*entry), c.exec);
    EXPECT_THAT(*entry, StartsWith("[Desktop Entry]\nType=Application\nName=Ombrin\n"));
  }
}

TEST(LoginEntry, RefusesWhatAnEntryCannotHold) {
  for (const char* program : {"/home/a\nExec=evil/ombrin", "/home/a\tb/ombrin", "/home/\xff/ombrin"}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(login_entry_text(start_of(program)));
  }
  LoginStart named = start_of("/opt/ombrin/ombrin");
  named.name = "Ombrin\nExec=evil";
  EXPECT_FALSE(login_entry_text(named));
}

// The desktop's own checker agrees with the entry, awkward path and all.
TEST(LoginEntry, PassesTheDesktopEntryValidator) {
  testing::TempDir dir;
  const auto entry = dir / "dev.quorvane.app.desktop";
  ASSERT_TRUE(write_login_entry(entry, start_of("/home/a \"b\" $c\\d 100%/ombrin")));
  if (std::system("command -v desktop-file-validate >/dev/null") != 0)
    GTEST_SKIP() << "desktop-file-validate is not installed";
  const std::string command = "desktop-file-validate '" + entry.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(LoginEntry, IsWrittenWholeAndRemoved) {
  testing::TempDir dir;
  const auto entry = dir / "config" / "autostart" / "dev.quorvane.app.desktop";
  EXPECT_FALSE(login_entry_present(entry));
  EXPECT_TRUE(remove_login_entry(entry));  // nothing there is fine

  ASSERT_TRUE(write_login_entry(entry, start_of("/opt/ombrin/ombrin")));
  EXPECT_TRUE(login_entry_present(entry));
  EXPECT_THAT(testing::read_file(entry), HasSubstr("\nExec=/opt/ombrin/ombrin --autostart\n"));
  EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

  // Writing again replaces the entry; a refused path leaves it as it was.
  ASSERT_TRUE(write_login_entry(entry, start_of("/usr/bin/ombrin")));
  EXPECT_FALSE(write_login_entry(entry, start_of("/usr/bin/a\nb")));
  EXPECT_THAT(testing::read_file(entry), HasSubstr("\nExec=/usr/bin/ombrin --autostart\n"));

  ASSERT_TRUE(remove_login_entry(entry));
  EXPECT_FALSE(login_entry_present(entry));
}

TEST(LoginEntry, AFolderThatCannotBeMadeIsAClearError) {
  testing::TempDir dir;
  // A file where the folder should be: refused to anyone, root included.
  testing::write_file(dir / "config", "not a folder");
  auto written = write_login_entry(dir / "config" / "autostart" / "dev.quorvane.app.desktop",
                                   start_of("/opt/ombrin/ombrin"));
  ASSERT_FALSE(written);
  EXPECT_THAT(written.error(),
              StartsWith("Could not make " + (dir / "config" / "autostart").string() + ": "));
}

}  // namespace
}  // namespace ombrin::gtk
