/*
 * Tests the Windows handover helpers: telling a release's format from its first bytes, finding the
 * installer in a release, writing it to disk, quoting installer command lines, and the texts for
 * ShellExecute error codes. make_zip builds zips in memory through libarchive, with append as its
 * write callback. parse_windows_command_line reads a command line back into arguments, so each
 * quoting case is checked twice: against its expected text, and by reading it back unchanged.
 */
#include "update/windows_handover.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <memory>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "system_message.h"
#include "text_bytes.h"

namespace ombrin::testing {
namespace {
namespace fs = std::filesystem;

// The signature bytes the MSI cases start with; the recognition test also uses its first seven
// bytes alone, to show that a shortened signature is refused.
const std::string kMsiSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

// libarchive write callback: appends each block to the std::string passed as client data and
// reports every byte as written, so the whole archive collects in that string.
la_ssize_t append(archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

// A zip holding the named files in order; a name ending in "/" is a folder.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  // The unique_ptr frees the writer on every return path.
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(writer.get());
  // A value of 1 stops libarchive padding the final block, so out holds exactly the archive's
  // bytes.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  // There are no open or close callbacks; &out is the client data that append receives.
  archive_write_open(writer.get(), &out, nullptr, append, nullptr);
  for (const auto& [name, content] : files) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), name.c_str());
    // A trailing slash makes a folder entry; the installer tests use this to check that a folder
    // named like an installer is skipped.
    archive_entry_set_filetype(entry.get(), name.ends_with('/') ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The size goes into the header, which is written before the data, so it must be set first.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(content.size()));
    archive_write_header(writer.get(), entry.get());
    archive_write_data(writer.get(), content.data(), content.size());
  }
  // Closing writes the rest of the zip into out; the string is only a complete zip after this
  // call.
  archive_write_close(writer.get());
  return out;
}

// CommandLineToArgvW's documented reading of a parameter text.
std::vector<std::string> parse_windows_command_line(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Only whitespace left ends the parse, so an empty line gives no arguments, while a pair of
    // quotes gives one empty argument.
    if (i == line.size()) return args;
    std::string arg;
    bool quoted = false;
    // Inside quotes, whitespace belongs to the argument; outside quotes, it ends the argument.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        // A space or tab outside quotes is not taken here; it ends this argument and is skipped at
        // the top of the outer loop.
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    args.push_back(arg);
  }
}

// Only the first bytes decide the format. One of the four PK headers, a lone first byte, a
// shortened signature, empty input and another executable's header must all fail with the same
// message.
TEST(ReleaseFormat, IsRecognisedFromTheFirstBytes) {
  const std::pair<std::string, std::optional<ReleaseFormat>> cases[] = {
      {"MZ\x90\x00rest", ReleaseFormat::nsis},
      {kMsiSignature + "rest", ReleaseFormat::msi},
      {std::string("PK\x03\x04", 4), ReleaseFormat::zip},
      {std::string("PK\x05\x06", 4), ReleaseFormat::zip},
      {std::string("PK\x07\x08", 4), ReleaseFormat::zip},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {"M", std::nullopt},
      {kMsiSignature.substr(0, 7), std::nullopt},
      {"", std::nullopt},
      {"\x7f"
       "ELF",
       std::nullopt},
  };
  for (const auto& [bytes, expected] : cases) {
    // Prints the case's bytes with any failure, so the failing entry can be identified.
    SCOPED_TRACE(bytes);
    auto format = recognise_release_format(as_bytes(bytes));
    if (expected) {
      ASSERT_TRUE(format);
      EXPECT_EQ(*format, *expected);
    } else {
      ASSERT_FALSE(format);
      EXPECT_EQ(format.error(), "invalid updater binary format");
    }
  }
}

// The first zip shows that a folder named like an installer is skipped and that the first
// installer file wins over a later one. The second shows that a name merely containing .msi is not
// an installer, and that an entry path climbing out with ../ still gives its bytes.
TEST(ReleaseFormat, TheInstallerIsTheFileOrTheFirstInstallerInAZip) {
  struct Case {
    const char* name;
    std::string release;
    InstallerKind kind;
    std::string bytes;
  };
  const Case cases[] = {
      {"nsis", "MZ installer", InstallerKind::nsis, "MZ installer"},
      {"msi", kMsiSignature + " package", InstallerKind::msi, kMsiSignature + " package"},
      {"zip with msi first",
       make_zip(
           {{"README.txt", "read me"}, {"setup.exe/", ""}, {"bin/Ombrin.msi", "the msi"}, {"x.exe", "MZ"}}),
       InstallerKind::msi, "the msi"},
      {"zip with exe", make_zip({{"notes.msi.txt", "no"}, {"../../Ombrin-setup.exe", "MZ nsis"}}),
       InstallerKind::nsis, "MZ nsis"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto installer = installer_from_release(as_bytes(c.release));
    ASSERT_TRUE(installer) << installer.error();
    EXPECT_EQ(installer->kind, c.kind);
    EXPECT_EQ(installer->bytes, c.bytes);
  }
  // A zip with only near-miss names and an empty zip both fail with the same message.
  for (const auto& zip : {make_zip({{"README.txt", "x"}, {"installer.exe.sig", "y"}}), make_zip({})}) {
    auto missing = installer_from_release(as_bytes(zip));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "binary for the current target not found in the archive");
  }
}

// The entry's ../../evil path must not decide where the file lands. The file takes a fixed name by
// kind, each call gets its own new subfolder of dir, and nothing appears beside dir.
TEST(ReleaseFormat, TheInstallerIsWrittenUnderOurOwnNameInANewFolder) {
  TempDir dir;
  auto zip = make_zip({{"../../evil/Ombrin-setup.exe", "MZ nsis"}});
  auto installer = installer_from_release(as_bytes(zip));
  ASSERT_TRUE(installer);
  auto first = write_installer(*installer, dir.path());
  auto second = write_installer(Installer{InstallerKind::msi, "msi"}, dir.path());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "installer.exe");
  EXPECT_EQ(second->filename(), "installer.msi");
  EXPECT_EQ(first->parent_path().parent_path(), dir.path());
  EXPECT_NE(first->parent_path(), second->parent_path());
  EXPECT_EQ(read_file(*first), "MZ nsis");
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "evil"));
}

// Plain arguments stay bare. Empty arguments, spaces and tabs force quotes. Backslashes are
// doubled only before a quote or before the closing quote, as the last two cases show.
TEST(WindowsCommandLine, QuotesEachArgumentSoItReadsBackUnchanged) {
  const std::pair<std::string, std::string> cases[] = {
      {"/passive", "/passive"},
      {"", "\"\""},
      {"C:\\Program Files\\Ombrin\\installer.msi", "\"C:\\Program Files\\Ombrin\\installer.msi\""},
      {"C:\\Temp\\installer.msi", "C:\\Temp\\installer.msi"},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"two\\\\ end\\\\", "\"two\\\\ end\\\\\\\\\""},
  };
  for (const auto& [argument, quoted] : cases) {
    SCOPED_TRACE(argument);
    EXPECT_EQ(quote_windows_argument(argument), quoted);
    EXPECT_EQ(parse_windows_command_line(quoted), std::vector<std::string>{argument});
  }
  std::vector<std::string> all;
  for (const auto& [argument, quoted] : cases) all.push_back(argument);
  // Joining every case into one line must also read back as the same list, which checks the
  // separators between quoted arguments.
  EXPECT_EQ(parse_windows_command_line(windows_command_line(all)), all);
}

// nsis_arguments puts its two fixed switches before any extra arguments. A path with a space is
// quoted inside the msiexec line. msiexec_path joins System32 onto the folder it is given.
TEST(WindowsCommandLine, InstallerArguments) {
  EXPECT_EQ(windows_command_line(nsis_arguments()), "/P /UPDATE");
  EXPECT_EQ(nsis_arguments({"--relaunch", "a b"}),
            (std::vector<std::string>{"/P", "/UPDATE", "--relaunch", "a b"}));
  EXPECT_EQ(windows_command_line(msi_arguments("C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\x\\installer.msi")),
            "/i \"C:\\Users\\Ann Lee\\AppData\\Local\\Temp\\x\\installer.msi\" /passive /promptrestart");
  EXPECT_EQ(msiexec_path("/windows"), fs::path("/windows/System32/msiexec.exe"));
}

// Codes that have a system text are compared with system_message, so the test holds in any system
// language. Codes not listed fall back to a text that carries the number.
TEST(ShellExecuteAnswer, EachCodeHasItsText) {
  const std::pair<long, std::string> cases[] = {
      {0, "the system is out of memory or resources"},
      // The system's own texts, in its own language.
      {2, system_message(2)},
      {3, system_message(3)},
      {5, system_message(5)},
      {8, system_message(8)},
      {11, system_message(11)},
      {26, "a sharing violation occurred"},
      {27, "no application is associated with the installer"},
      {31, "no application is associated with the installer"},
      {28, "the DDE transaction failed"},
      {29, "the DDE transaction failed"},
      {30, "the DDE transaction failed"},
      {32, "the specified DLL was not found"},
      {1, "ShellExecuteW failed with code 1"},
      {12, "ShellExecuteW failed with code 12"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(shell_execute_error_text(code), text) << code;
}

}  // namespace
}  // namespace ombrin::testing
