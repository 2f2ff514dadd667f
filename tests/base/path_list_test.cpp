// The path rules of both systems, checked on every platform.

#include "base/path_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ombrin {
namespace {

using Entries = std::vector<std::string>;

// The rules come from the style argument, not from the host, so both sets run everywhere.
TEST(PathList, SplitsByTheRulesOfEachSystem) {
  struct Case {
    PathStyle style;
    std::string list;
    Entries entries;
  };
  // POSIX splits at every colon and treats quotes and semicolons as ordinary characters. Windows
  // splits at semicolons outside double quotes and removes the quotes; an unclosed quote runs to
  // the end, and colons stay. On both, an empty list gives one empty entry and a trailing
  // separator gives a trailing empty entry.
  const Case cases[] = {
      {PathStyle::posix, "/usr/bin:/bin", {"/usr/bin", "/bin"}},
      {PathStyle::posix, "", {""}},
      {PathStyle::posix, "/a::/b:", {"/a", "", "/b", ""}},
      {PathStyle::posix, "C:\\x;D:\\y", {"C", "\\x;D", "\\y"}},
      {PathStyle::posix, "\"/a:b\"", {"\"/a", "b\""}},
      {PathStyle::windows, "C:\\Windows;C:\\Tools", {"C:\\Windows", "C:\\Tools"}},
      {PathStyle::windows, "", {""}},
      {PathStyle::windows, "C:\\a;;C:\\b;", {"C:\\a", "", "C:\\b", ""}},
      {PathStyle::windows, "\"C:\\odd;name\";C:\\b", {"C:\\odd;name", "C:\\b"}},
      {PathStyle::windows, "C:\\\"Program Files\"\\x", {"C:\\Program Files\\x"}},
      {PathStyle::windows, "\"\";C:\\b", {"", "C:\\b"}},
      {PathStyle::windows, "\"C:\\open;quote", {"C:\\open;quote"}},
      {PathStyle::windows, "/usr/bin:/bin", {"/usr/bin:/bin"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(split_path_list(c.list, c.style), c.entries)
        << (c.style == PathStyle::posix ? "posix: " : "windows: ") << c.list;
}

// Join gives nothing when split could not read the result back, and otherwise gives the text that
// split turns back into the entries.
TEST(PathList, JoinsWhatSplitReadsBack) {
  struct Case {
    PathStyle style;
    Entries entries;
    std::optional<std::string> list;
  };
  // Nothing for a colon inside a POSIX entry, or for any Windows entry holding a double quote. A
  // Windows entry with a semicolon is wrapped in quotes instead, and an empty list joins to empty
  // text.
  const Case cases[] = {
      {PathStyle::posix, {"/usr/bin", "/bin"}, "/usr/bin:/bin"},
      {PathStyle::posix, {"/a", "", "/b", ""}, "/a::/b:"},
      {PathStyle::posix, {}, ""},
      {PathStyle::posix, {"/a:b"}, std::nullopt},
      {PathStyle::posix, {"/a;b\""}, "/a;b\""},
      {PathStyle::windows, {"C:\\Windows", "C:\\Tools"}, "C:\\Windows;C:\\Tools"},
      {PathStyle::windows, {"C:\\a", "", "C:\\b", ""}, "C:\\a;;C:\\b;"},
      {PathStyle::windows, {"C:\\odd;name", "C:\\b"}, "\"C:\\odd;name\";C:\\b"},
      {PathStyle::windows, {"C:\\Program Files"}, "C:\\Program Files"},
      {PathStyle::windows, {"C:\\a:b"}, "C:\\a:b"},
      {PathStyle::windows, {"C:\\say \"hi\""}, std::nullopt},
      {PathStyle::windows, {"C:\\ok", "\"C:\\quoted\""}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto joined = join_path_list(c.entries, c.style);
    EXPECT_EQ(joined, c.list) << (c.style == PathStyle::posix ? "posix: " : "windows: ")
                              << c.list.value_or("(none)");
    // An empty list and a list of one empty entry join alike; every other join splits back.
    if (joined && !c.entries.empty()) {
      EXPECT_EQ(split_path_list(*joined, c.style), c.entries) << *joined;
    }
  }
}

TEST(ExecutableFileName, WindowsAppendsTheExtension) {
  struct Case {
    PathStyle style;
    std::string name, file;
  };
  const Case cases[] = {
      {PathStyle::posix, "node", "node"},           {PathStyle::posix, "node.exe", "node.exe"},
      {PathStyle::windows, "node", "node.exe"},     {PathStyle::windows, "node.exe", "node.exe"},
      {PathStyle::windows, "NODE.EXE", "NODE.EXE"}, {PathStyle::windows, "node.cmd", "node.cmd.exe"},
      {PathStyle::windows, "exe", "exe.exe"},       {PathStyle::windows, "", ".exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(executable_file_name(c.name, c.style), c.file) << c.name;
}

// A program names a path when it holds a separator, which is / on POSIX and / or backslash on
// Windows, where a drive prefix such as C: also counts. Bare names are left for a search.
TEST(NamesAPath, BareNamesAreSearchedFor) {
  struct Case {
    std::string program;
    bool posix, windows;
  };
  const Case cases[] = {
      {"node", false, false},      {"node.exe", false, false},          {"/opt/node/node", true, true},
      {"bin/node", true, true},    {"C:\\node\\node.exe", false, true}, {"..\\node.exe", false, true},
      {"C:node.exe", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names_a_path(c.program, PathStyle::posix), c.posix) << c.program;
    EXPECT_EQ(names_a_path(c.program, PathStyle::windows), c.windows) << c.program;
  }
}

TEST(ExtendedLengthPrefix, IsDroppedFromWindowsPaths) {
  struct Case {
    std::string path, windows;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\work\\main\\ombrin.exe", "C:\\work\\main\\ombrin.exe"},
      {"\\\\?\\UNC\\server\\share\\ombrin.exe", "\\\\server\\share\\ombrin.exe"},
      {"\\\\server\\share\\ombrin.exe", "\\\\server\\share\\ombrin.exe"},
      {"C:\\work\\main", "C:\\work\\main"},
      {"\\\\.\\pipe\\name", "\\\\.\\pipe\\name"},
      {"\\\\?\\", ""},
      {"/work/main", "/work/main"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_extended_length_prefix(c.path, PathStyle::windows), c.windows) << c.path;
    // POSIX paths keep every character: a backslash is part of a name there.
    EXPECT_EQ(without_extended_length_prefix(c.path, PathStyle::posix), c.path) << c.path;
  }
}

// Round trip through the native path type must give back the same UTF-8 bytes, including non-ASCII
// text.
TEST(Utf8Path, KeepsTextThatNoCodePageHolds) {
  for (const std::string text :
       {"plain", "C:\\Users\\\xCE\x96\xCF\x89\xCE\xAE", "/home/\xE6\x97\xA5\xE6\x9C\xAC"})
    EXPECT_EQ(path_utf8(utf8_path(text)), text);
}

// Containment is checked by whole path components: /work/mainline is not within /work/main, a
// trailing slash on the folder makes no difference, and a path is within itself.
TEST(IsWithin, ComparesWholeComponents) {
  EXPECT_TRUE(is_within("/work/main/build/ombrin", "/work/main"));
  EXPECT_TRUE(is_within("/work/main/build/ombrin", "/work/main/"));
  EXPECT_TRUE(is_within("/work/main", "/work/main"));
  EXPECT_FALSE(is_within("/work/mainline/ombrin", "/work/main"));
  EXPECT_FALSE(is_within("/work", "/work/main"));
  EXPECT_FALSE(is_within("/opt/ombrin/ombrin", "/work/main"));
}

}  // namespace
}  // namespace ombrin
