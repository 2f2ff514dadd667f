#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "folder_tree.h"
#include "support/file_text.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_key.h"
#include "text_bytes.h"
#include "update/release_install.h"

namespace ombrin::testing {
namespace {
namespace fs = std::filesystem;

const std::string kTool = std::string(OMBRIN_SOURCE_DIR) + "/tools/release/build_release.py";

// File type and permission bits: set-id bits are not compared.
constexpr mode_t kTypeAndPermissions = S_IFMT | 0777;

class ReleaseTool : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path staged = dir / "stage" / "lib" / "ombrin";
  fs::path release = dir / "dist" / "ombrin-1.2.3-linux-x86_64.tar.gz";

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
  int build(const fs::path& from) {
    return run_program({test_python(), kTool, "--from", from.string(), "--out", release.string()});
  }
};

TEST_F(ReleaseTool, BuildsAnArchiveThatInstallsTheSameFolder) {
  ASSERT_EQ(build(staged), 0);
  const std::string archive = read_file(release);

  // The same file, signed like a release, goes through the application's own install.
  TestKey key(dir / "key");
  const fs::path installed = dir / "opt" / "ombrin";
  fs::create_directories(installed);
  write_file(installed / "ombrin", "old program");
  fs::permissions(installed / "ombrin", fs::perms(0755));
  const AvailableUpdate update{"1.2.3", std::nullopt, std::nullopt, "https://example.test/r",
                               key.sign(release, "version:1.2.3")};
  auto result = install_release(update, as_bytes(archive), key.public_key(),
                                InstallTarget{.appimage = std::nullopt, .install_dir = installed});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, InstallOutcome::replaced);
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
    fs::remove_all(dir / "stage");
    SetUp();
    c.spoil();
    EXPECT_EQ(build(staged), 1);
    EXPECT_FALSE(fs::exists(release));
    EXPECT_FALSE(fs::exists(release.string() + ".tmp"));
  }
}

}  // namespace
}  // namespace ombrin::testing
