// How the daemon's processes and files are made on Windows, checked on every platform.

#include "daemon/windows_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/child_path.h"

namespace ombrin {
namespace {

TEST(ProcessCreationFlags, NoWindowAndAProcessGroupOnlyForTheDaemon) {
  struct Case {
    bool new_group;
    std::uint32_t flags;
  };
  // CREATE_NO_WINDOW 0x08000000, EXTENDED_STARTUPINFO_PRESENT 0x00080000, CREATE_UNICODE_ENVIRONMENT
  // 0x00000400, CREATE_NEW_PROCESS_GROUP 0x00000200, as the SDK defines them.
  const Case cases[] = {{false, 0x08080400u}, {true, 0x08080600u}};
  for (const auto& c : cases) EXPECT_EQ(process_creation_flags(c.new_group), c.flags) << c.new_group;
}

TEST(EnvironmentBlock, SortedByNameWithoutCaseInUtf16WithTwoNulsAtTheEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::u16string block;
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"empty", {}, u"\0\0"s},
      {"one", {"A=1"}, u"A=1\0\0"s},
      {"sorted by name", {"b=2", "A=1", "C=3"}, u"A=1\0b=2\0C=3\0\0"s},
      {"by the name alone", {"AB=1", "A=2"}, u"A=2\0AB=1\0\0"s},
      {"case does not decide", {"path=x", "PATH=y", "Home=h"}, u"Home=h\0path=x\0PATH=y\0\0"s},
      {"per-drive folders first", {"X=1", "=C:=C:\\w"}, u"=C:=C:\\w\0X=1\0\0"s},
      {"empty value", {"EMPTY="}, u"EMPTY=\0\0"s},
      {"text beyond ASCII",
       {"HOME=C:\\Users\\\xCE\x96\xCF\x89\xCE\xAE"},
       u"HOME=C:\\Users\\\u0396\u03C9\u03AE\0\0"s},
      {"beyond the basic plane", {"E=\xF0\x9F\x98\x80"}, u"E=\xD83D\xDE00\0\0"s},
      {"broken UTF-8", {"B=\xFF"}, u"B=\uFFFD\0\0"s},
  };
  for (const auto& c : cases) EXPECT_EQ(environment_block(c.entries), c.block) << c.name;
}

TEST(VariableNames, AreOneWithoutRegardToCaseOnWindows) {
  struct Case {
    const char* a;
    const char* b;
    bool posix, windows;
  };
  const Case cases[] = {
      {"PATH", "PATH", true, true}, {"Path", "PATH", false, true}, {"PATH", "PATHEXT", false, false},
      {"", "", true, true},         {"a", "A", false, true},       {"\xC3\xA9", "\xC3\x89", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_variable_name(c.a, c.b, PathStyle::posix), c.posix) << c.a << " " << c.b;
    EXPECT_EQ(same_variable_name(c.a, c.b, PathStyle::windows), c.windows) << c.a << " " << c.b;
  }
}

TEST(LogOpenRequest, AppendsAndSharesReadingWritingAndDeleting) {
  const FileOpenRequest request = log_open_request();
  // FILE_APPEND_DATA | SYNCHRONIZE; FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE; OPEN_ALWAYS.
  EXPECT_EQ(request.access, 0x00100004u);
  EXPECT_EQ(request.share, 0x7u);
  EXPECT_EQ(request.disposition, 4u);
}

TEST(WindowsEntryKind, AJunctionIsALinkNotAFolderToGoInto) {
  struct Case {
    const char* name;
    std::uint32_t attributes, tag;
    EntryKind kind;
  };
  const Case cases[] = {
      {"file", 0x20, 0, EntryKind::file},
      {"folder", 0x10, 0, EntryKind::folder},
      {"junction", 0x10 | 0x400, 0xA0000003, EntryKind::link},
      {"link to a folder", 0x10 | 0x400, 0xA000000C, EntryKind::link},
      {"link to a file", 0x20 | 0x400, 0xA000000C, EntryKind::link},
      {"other reparse point on a folder", 0x10 | 0x400, 0x9000001A, EntryKind::folder},
      {"other reparse point on a file", 0x20 | 0x400, 0x80000017, EntryKind::file},
      {"tag without the attribute", 0x10, 0xA0000003, EntryKind::folder},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_entry_kind(c.attributes, c.tag), c.kind) << c.name;
}

TEST(ChildPath, WindowsSplitsOursAtSemicolonsAndQuotesWhatNeedsIt) {
  struct Case {
    const char* name;
    std::optional<std::string> own_path;
    std::vector<std::string> tail;  // after the three tool folders and npm
    std::optional<std::string> joined_tail;
  };
  const Case cases[] = {
      {"plain", "C:\\Windows;C:\\Tools", {"C:\\Windows", "C:\\Tools"}, ";C:\\Windows;C:\\Tools"},
      {"empty entries stay", "C:\\a;;", {"C:\\a", "", ""}, ";C:\\a;;"},
      {"quoted entry", "\"C:\\odd;dir\";C:\\b", {"C:\\odd;dir", "C:\\b"}, ";\"C:\\odd;dir\";C:\\b"},
      {"none", std::nullopt, {}, ""},
  };
  for (const auto& c : cases) {
    const ChildPath path = child_path("P", "R", c.own_path, PathStyle::windows);
    ASSERT_EQ(path.entries.size(), 4 + c.tail.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(path.entries.begin() + 4, path.entries.end()), c.tail) << c.name;
    ASSERT_TRUE(path.joined) << c.name;
    const std::string head =
        path.entries[0] + ";" + path.entries[1] + ";" + path.entries[2] + ";" + path.entries[3];
    EXPECT_EQ(*path.joined, head + *c.joined_tail) << c.name;
  }
  // Quotes in our PATH are read away; a folder whose name holds one cannot be written.
  EXPECT_EQ(child_path("P", "C:\\say \"hi\"", "C:\\Windows", PathStyle::windows).joined, std::nullopt);
}

}  // namespace
}  // namespace ombrin
