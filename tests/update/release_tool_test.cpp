/*
 * Builds a release archive with the Python release tool from a staged folder. The archive is then
 * signed, verified and installed through the application's own prepare_release and commit, and the
 * installed tree must match the staged one. Other cases spoil the staged folder or hand publish
 * the wrong kind of file. The tool must then exit with 1 and leave no output behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "feed_env.h"
#include "folder_tree.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_key.h"
#include "text_bytes.h"
#include "update/minisign.h"
#include "update/release_install.h"

namespace ombrin::testing {
namespace {
namespace fs = std::filesystem;

// OMBRIN_SOURCE_DIR comes from the build, so the script is run from the source tree, not from a
// copy.
const std::string kTool = std::string(OMBRIN_SOURCE_DIR) + "/tools/release/build_release.py";

// File type and permission bits: set-id bits are not compared.
constexpr mode_t kTypeAndPermissions = S_IFMT | 0777;

class ReleaseTool : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path staged = dir / "stage" / "lib" / "ombrin";
  fs::path release = dir / "dist" / "ombrin-1.2.3-linux-x86_64.tar.gz";

  // The staged tree mixes modes 0755 and 0640 with relative links to a file and to folders. One
  // link climbs with ".." yet stays inside the tree, so it must survive the build while the
  // refused cases' links do not.
  void SetUp() override {
    fs::create_directories(staged / "daemon");
    fs::create_directories(staged / "web" / "assets");
    fs::create_directories(staged / "node" / "bin");
    write_file(staged / "ombrin", "new program");
    fs::permissions(staged / "ombrin", fs::perms(0755));
    write_file(staged / "daemon" / "main.mjs", "daemon");
    write_file(staged / "web" / "index.html", "<p>page</p>");
    fs::permissions(staged / "web" / "index.html", fs::perms(0640));
    write_file(staged / "node" / "bin" / "node", "runtime");
    fs::permissions(staged / "node" / "bin" / "node", fs::perms(0755));
    fs::create_symlink("bin/node", staged / "node" / "node");
    fs::create_directory_symlink("web", staged / "speech");
    fs::create_directory_symlink("../web/assets", staged / "daemon" / "assets");
  }
  // Returns the tool's exit code. Output goes to the fixture's fixed release path, which the
  // refusal cases check for.
  int build(const fs::path& from) {
    return run_program({test_python(), kTool, "--from", from.string(), "--out", release.string()});
  }
};

TEST_F(ReleaseTool, BuildsAnArchiveThatInstallsTheSameFolder) {
  ASSERT_EQ(build(staged), 0);
  const std::string archive = read_file(release);

  // The same file, signed like a release, goes through the application's own install.
  TestKey key(dir / "key");
  // An older program already sits at the target, which is why the commit must report replaced and
  // not a fresh install.
  const fs::path installed = dir / "opt" / "ombrin";
  fs::create_directories(installed);
  write_file(installed / "ombrin", "old program");
  fs::permissions(installed / "ombrin", fs::perms(0755));
  ASSERT_TRUE(
      verify_release(as_bytes(archive), key.public_key(), key.sign(release, "version:1.2.3"), "1.2.3"));
  auto prepared =
      prepare_release(as_bytes(archive), InstallTarget{.appimage = std::nullopt, .install_dir = installed});
  ASSERT_TRUE(prepared) << prepared.error().cause;
  auto result = (*prepared)->commit();
  ASSERT_TRUE(result) << result.error().cause;
  EXPECT_EQ(*result, InstallOutcome::replaced);
  // The mask compares file types and permission bits, so modes, links and folders must all come
  // through the archive unchanged.
  EXPECT_EQ(folder_tree(installed, kTypeAndPermissions), folder_tree(staged, kTypeAndPermissions));

  // A second build of the same folder is byte for byte the same.
  ASSERT_EQ(build(staged), 0);
  EXPECT_EQ(read_file(release), archive);
}

TEST_F(ReleaseTool, RefusesFoldersTheApplicationWouldRefuse) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"absolute link", [&] { fs::create_symlink("/etc/passwd", staged / "web" / "passwd"); }},
      {"link climbing out", [&] { fs::create_symlink("../../../outside", staged / "web" / "out"); }},
      {"fifo", [&] { mkfifo((staged / "pipe").c_str(), 0644); }},
      {"no ombrin", [&] { fs::remove(staged / "ombrin"); }},
      {"ombrin not executable", [&] { fs::permissions(staged / "ombrin", fs::perms(0644)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The spoils pile up, so each case wipes the stage and calls SetUp again to start from the
    // clean tree.
    fs::remove_all(dir / "stage");
    SetUp();
    c.spoil();
    EXPECT_EQ(build(staged), 1);
    EXPECT_FALSE(fs::exists(release));
    // A failed build leaves neither the archive nor its ".tmp" file.
    EXPECT_FALSE(fs::exists(release.string() + ".tmp"));
  }
}

// Publishing refuses whatever would hand one kind of install the other's file, and then writes nothing.
TEST(ReleaseToolPublish, RefusesAFileGivenAsTheOtherKind) {
  TempDir dir;
  const TestKey key(dir / "key");
  const fs::path archive = dir / "build" / "ombrin-1.0.0-linux-x86_64.tar.gz";
  const fs::path image = dir / "build" / "Ombrin-1.0.0-x86_64.AppImage";
  // Same filename as the archive in another folder, so only the name clash can cause the refusal.
  const fs::path image_named_like_archive = dir / "elsewhere" / archive.filename();
  // The image bytes start with std::string(1, '\x7f'), because in a single literal the hex escape
  // would also swallow the hex letters after it.
  write_file(archive, "\x1f\x8b folder release");
  write_file(image, std::string(1, '\x7f') + "ELF image");
  write_file(image_named_like_archive, std::string(1, '\x7f') + "ELF image");
  struct Case {
    const char* name;
    std::vector<std::string> files;
    const char* says;
  };
  const Case cases[] = {
      {"AppImage as the folder release", {"--file", image}, "is an executable, not a folder release"},
      {"folder release as the AppImage", {"--appimage", archive}, "is not an AppImage"},
      {"AppImage as both", {"--file", image, "--appimage", image}, "is an executable, not a folder release"},
      {"missing AppImage", {"--file", archive, "--appimage", dir / "Missing.AppImage"}, "no AppImage at"},
      {"one name for both", {"--file", archive, "--appimage", image_named_like_archive}, "share the name"},
      {"neither", {}, "nothing to publish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case writes to the same feed folder. It stays absent only because each refusal writes
    // nothing.
    const fs::path out = dir / "feed";
    const fs::path log = dir / (std::string(c.name) + ".log");
    std::vector<std::string> args = {"publish", "--version", "1.0.0", "--key", key.secret_key_file(),
                                     "--out",   out};
    args.insert(args.end(), c.files.begin(), c.files.end());
    // The log holds the tool's output, where the refusal text is looked for.
    EXPECT_EQ(run_release_tool(args, log), 1);
    EXPECT_NE(read_file(log).find(c.says), std::string::npos) << read_file(log);
    EXPECT_FALSE(fs::exists(out));
  }
}

}  // namespace
}  // namespace ombrin::testing
