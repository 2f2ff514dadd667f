/*
 * Exercises the Linux update paths on real files in a temporary directory. Release tar.gz archives
 * are built in memory and handed to replace_install_folder, which unpacks them beside the install
 * folder, swaps them in and keeps the old folder as an ombrin.previous sibling. AppImage copies
 * are replaced as a single file instead. Each refusal case compares a folder_tree snapshot taken
 * before and after, so a refused release must leave the disk exactly as it was. Further tests
 * cover leftovers from interrupted installs, the writability and packaging checks that gate an
 * update, and which APPIMAGE/APPDIR settings trusted_appimage accepts.
 */
#include "update/linux_install.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>

#include "base/environment.h"
#include "base/text.h"
#include "folder_tree.h"
#include "support/file_text.h"
#include "support/temp_dir.h"
#include "tar_builder.h"
#include "text_bytes.h"

namespace ombrin::testing {
namespace {
namespace fs = std::filesystem;
using Kind = TarEntry::Kind;

// lstat reports a symlink's own mode rather than its target's. Masking with 07777 drops the
// file-type bits but keeps the set-id and sticky bits, so a regular file with st_mode 0100755
// compares as 0755. If lstat fails, the zeroed struct gives 0.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Each test gets a fresh temp dir holding lib/ombrin with an executable ombrin and
// daemon/main.mjs. That is the installed-folder layout prepare_on_linux recognises.
class InstallFolderTest : public ::testing::Test {
 protected:
  TempDir dir;
  // This member is initialised from dir, so it must stay declared after dir.
  fs::path install = dir / "lib" / "ombrin";
  void SetUp() override {
    fs::create_directories(install / "daemon");
    write_file(install / "ombrin", "old program");
    fs::permissions(install / "ombrin", fs::perms(0755));
    write_file(install / "daemon" / "main.mjs", "old daemon");
  }
  // The release covers each entry kind the unpacker accepts: nested files, folders with
  // non-default modes, a set-uid file (04755), a relative symlink and a symlink to a folder. It
  // also has a hard link whose target is named from the archive root, not from the link's folder.
  // web/index.html has no folder entry, so its parent must be created implicitly.
  std::vector<TarEntry> good_release() const {
    return {
        folder_entry("./"),
        file_entry("./ombrin", "new program", 0755),
        folder_entry("./daemon/"),
        file_entry("./daemon/main.mjs", "new daemon"),
        folder_entry("./node/", 0750),
        file_entry("./node/node", "runtime", 04755),
        file_entry("./web/index.html", "<p>page</p>", 0640),
        symlink_entry("./web/start.html", "index.html"),
        symlink_entry("./speech", "web"),
        hardlink_entry("./daemon/copy.mjs", "daemon/main.mjs"),
    };
  }
};

// The stale ombrin.previous must be replaced whole by the old install, and no temporary sibling
// may survive the swap.
TEST_F(InstallFolderTest, SwapsInTheNewFolderAndKeepsThePreviousOne) {
  fs::create_directories(dir / "lib" / "ombrin.previous" / "stale");
  // This snapshot is compared with what lands in ombrin.previous after the swap.
  const auto old_tree = folder_tree(install);

  auto result = replace_install_folder(install, as_bytes(make_tar_gz(good_release())));
  ASSERT_TRUE(result) << result.error().cause;

  EXPECT_EQ(read_file(install / "ombrin"), "new program");
  EXPECT_EQ(mode_of(install / "ombrin"), 0755u);
  EXPECT_EQ(read_file(install / "daemon" / "main.mjs"), "new daemon");
  // copy.mjs is a hard link to main.mjs, so it must read as the new text too.
  EXPECT_EQ(read_file(install / "daemon" / "copy.mjs"), "new daemon");
  EXPECT_EQ(mode_of(install / "web" / "index.html"), 0640u);
  EXPECT_EQ(mode_of(install / "node"), 0750u);
  EXPECT_EQ(mode_of(install / "node" / "node"), 0755u) << "set-id bits are dropped";
  EXPECT_EQ(fs::read_symlink(install / "web" / "start.html"), "index.html");
  // Reading through the speech symlink, which points at web, shows that a link to a folder
  // resolves after the swap.
  EXPECT_EQ(read_file(install / "speech" / "index.html"), "<p>page</p>");
  EXPECT_EQ(mode_of(install), 0755u) << "the folder keeps the old folder's mode";

  EXPECT_EQ(folder_tree(dir / "lib" / "ombrin.previous"), old_tree);
  std::vector<std::string> siblings;
  // Listing lib catches any temporary folder the unpack left behind; sorting makes the order
  // fixed.
  for (const auto& entry : fs::directory_iterator(dir / "lib")) siblings.push_back(entry.path().filename());
  std::ranges::sort(siblings);
  EXPECT_EQ(siblings, (std::vector<std::string>{"ombrin", "ombrin.previous"}));
}

// Every case must fail at the unpack step with a cause that starts with the expected text; the
// rest of the cause names the entry. Nothing in the temp dir, parent included, may change.
TEST_F(InstallFolderTest, RefusesHostileOrBrokenArchivesLeavingEverythingAsItWas) {
  // This absolute path lies beside the install folder, not inside it, so an escape would show in
  // the before/after snapshot.
  const std::string outside = (dir / "escaped").string();
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    std::string expected;
  };
  // In "chained symlinks leading out", sub/up points to .., which is the archive root. t then
  // points to sub/up/.., one level above the root. So each link must be resolved through the
  // earlier ones, not judged alone. "file through an inside symlink" is refused even though alias
  // stays inside, because files may never be written through a link.
  const std::vector<Case> cases = {
      {"absolute name",
       {file_entry(outside, "x")},
       "the release archive holds an entry that leaves its folder: "},
      {"dot-dot name",
       {file_entry("../escaped", "x")},
       "the release archive holds an entry that leaves its folder: "},
      {"dot-dot inside a name",
       {folder_entry("a/"), file_entry("a/../../escaped", "x")},
       "the release archive holds an entry that leaves its folder: "},
      {"absolute symlink",
       {symlink_entry("out", dir.path().string())},
       "the release archive holds a link that leads outside its folder: "},
      {"symlink climbing out",
       {symlink_entry("web/out", "../../escaped")},
       "the release archive holds a link that leads outside its folder: "},
      {"file through an inside symlink",
       {folder_entry("sub/"), symlink_entry("alias", "sub"), file_entry("alias/file", "x")},
       "the release archive writes through a link: "},
      {"file replacing a symlink",
       {file_entry("a", "x"), symlink_entry("b", "a"), file_entry("b", "y")},
       "the release archive writes through a link: "},
      {"chained symlinks leading out",
       {folder_entry("sub/"), symlink_entry("sub/up", ".."), symlink_entry("t", "sub/up/..")},
       "the release archive holds a link that leads outside its folder: "},
      {"absolute hard link",
       {hardlink_entry("h", outside)},
       "the release archive holds a link that leads outside its folder: "},
      {"dot-dot hard link",
       {hardlink_entry("h", "../ombrin/ombrin")},
       "the release archive holds a link that leads outside its folder: "},
      {"hard link through a symlink",
       {folder_entry("sub/"), file_entry("sub/f", "x"), symlink_entry("alias", "sub"),
        hardlink_entry("h", "alias/f")},
       "the release archive holds a link that leads outside its folder: "},
      {"fifo",
       {TarEntry{"pipe", Kind::Fifo, {}, 0644, {}}},
       "the release archive holds a device, pipe or socket: "},
      {"device",
       {TarEntry{"null", Kind::CharDevice, {}, 0666, {}}},
       "the release archive holds a device, pipe or socket: "},
      {"no ombrin",
       {file_entry("daemon/main.mjs", "x")},
       "the release archive does not hold an executable ombrin"},
      {"ombrin not executable",
       {file_entry("ombrin", "x", 0644)},
       "the release archive does not hold an executable ombrin"},
      {"ombrin a symlink",
       {file_entry("bin", "x", 0755), symlink_entry("ombrin", "bin")},
       "the release archive does not hold an executable ombrin"},
  };
  // One snapshot serves every case, because a refused case must change nothing.
  const auto before = folder_tree(dir.path());
  for (const auto& c : cases) {
    // Tags any failure with the case's name.
    SCOPED_TRACE(c.name);
    auto result = replace_install_folder(install, as_bytes(make_tar_gz(c.entries)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, InstallStep::unpack);
    EXPECT_TRUE(result.error().cause.starts_with(c.expected)) << result.error().cause;
    EXPECT_EQ(folder_tree(dir.path()), before);
  }
}

// Where the new folder is written runs out of room: on a small tmpfs when one can be mounted here, else
// under a limit on the size of files this process writes. Either way the disk's answer is told.
class SmallDisk {
 public:
  // Mounting needs privilege. If mount fails, the constructor falls back to lowering RLIMIT_FSIZE
  // to 64 KiB. cause_ holds os_error_text for the errno the unpacker should then report: ENOSPC
  // for a full tmpfs, EFBIG for the file-size limit.
  explicit SmallDisk(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    // 256k of tmpfs is far less than the 1 MiB runtime the test unpacks.
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=256k") == 0) {
      mounted_ = true;
      cause_ = os_error_text(ENOSPC);
      return;
    }
    // Without the signal, a write beyond the limit fails with EFBIG instead of ending the process.
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &old_limit_);
    rlimit small = old_limit_;
    // Only the soft limit drops, so it can be raised back later without privilege.
    small.rlim_cur = 64 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &small);
    cause_ = os_error_text(EFBIG);
  }
  // Undoes whichever set-up the constructor used. The file-size limit and the signal disposition
  // apply to the whole process, so leaving them in place would break later tests' writes.
  // MNT_DETACH unmounts even while files in the mount are still open.
  ~SmallDisk() {
    if (mounted_) {
      ::umount2(folder_.c_str(), MNT_DETACH);
    } else {
      ::setrlimit(RLIMIT_FSIZE, &old_limit_);
      std::signal(SIGXFSZ, old_handler_);
    }
  }
  // A copy would unmount or restore the limit a second time when it is destroyed.
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  // The system's words for running out of room here.
  [[nodiscard]] const std::string& cause() const { return cause_; }

 private:
  fs::path folder_;
  bool mounted_ = false;
  rlimit old_limit_{};
  // std::signal returns the previous handler; the destructor puts it back.
  void (*old_handler_)(int) = SIG_DFL;
  std::string cause_;
};

// The inner block ends SmallDisk's mount or limit before TempDir, declared earlier, removes the
// folder.
TEST(FullDisk, UnpackingOntoAFullDiskFailsWithoutASwap) {
  TempDir dir;
  const fs::path lib = dir / "small";
  const fs::path install = lib / "ombrin";
  std::map<std::string, std::string> before;
  {
    SmallDisk disk(lib);
    // The install folder is created after SmallDisk so that it sits on the small disk.
    fs::create_directories(install);
    write_file(install / "ombrin", "old program");
    fs::permissions(install / "ombrin", fs::perms(0755));
    before = folder_tree(lib);
    // Far more than the disk takes; a runtime that would otherwise be padded with zeros.
    const std::string archive = make_tar_gz({file_entry("ombrin", "new program", 0755),
                                             file_entry("node/node", std::string(1 << 20, 'n'), 0755)});
    auto result = replace_install_folder(install, as_bytes(archive));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, InstallStep::unpack);
    // The cause is the entry being written, a colon and a space, then the disk's words, as in
    // "node/node: " followed by the ENOSPC or EFBIG text.
    EXPECT_EQ(result.error().cause, "node/node: " + disk.cause());
    EXPECT_EQ(read_file(install / "ombrin"), "old program");
    EXPECT_EQ(folder_tree(lib), before) << "the half-written folder is left behind";
  }
}

// A half-length gzip stream, a gzip magic followed by junk, and a valid but empty archive must all
// be refused without changing any folder.
TEST_F(InstallFolderTest, RefusesDamagedAndForeignFiles) {
  const std::string good = make_tar_gz(good_release());
  const std::pair<const char*, std::string> cases[] = {
      {"truncated", good.substr(0, good.size() / 2)},
      {"not an archive", "\x1f\x8b but nothing more"},
      {"empty", make_tar_gz({})},
  };
  const auto before = folder_tree(dir.path());
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(replace_install_folder(install, as_bytes(bytes)));
    EXPECT_EQ(folder_tree(dir.path()), before);
  }
}

// prepare_on_linux takes the release bytes, an optional AppImage path and an install folder. With
// no AppImage it takes the folder route, which refuses ELF bytes at the unpack step.
TEST_F(InstallFolderTest, PrepareOnLinuxPicksTheRunningKindAndTouchesNothingUntilTheSwap) {
  const std::string archive = make_tar_gz(good_release());
  auto not_archive = prepare_on_linux(as_bytes("\x7f"
                                               "ELF..."),
                                      std::nullopt, install);
  ASSERT_FALSE(not_archive);
  EXPECT_EQ(not_archive.error(), (InstallFailure{InstallStep::unpack, "invalid updater binary format"}));

  // dir/lib holds no ombrin, so it counts as neither an AppImage nor an installed folder.
  auto neither = prepare_on_linux(as_bytes(archive), std::nullopt, dir / "lib");
  ASSERT_FALSE(neither);
  EXPECT_EQ(neither.error().cause,
            "this copy of Ombrin is neither an AppImage nor an installed folder holding ombrin");

  const auto before = folder_tree(dir / "lib");
  {
    auto dropped = prepare_on_linux(as_bytes(archive), std::nullopt, install);
    ASSERT_TRUE(dropped);
    EXPECT_EQ(read_file(install / "ombrin"), "old program");
  }
  EXPECT_EQ(folder_tree(dir / "lib"), before) << "a release dropped before its swap leaves nothing behind";

  // Only commit swaps the folders; until then the old program is still in place.
  auto prepared = prepare_on_linux(as_bytes(archive), std::nullopt, install);
  ASSERT_TRUE(prepared);
  EXPECT_EQ(read_file(install / "ombrin"), "old program");
  ASSERT_TRUE((*prepared)->commit());
  EXPECT_EQ(read_file(install / "ombrin"), "new program");
}

TEST(AppImageInstall, ReplacesTheFileKeepingItsMode) {
  TempDir dir;
  const auto appimage = dir / "Ombrin.AppImage";
  write_file(appimage, "old image");
  fs::permissions(appimage, fs::perms(0750));
  const std::string release =
      "\x7f"
      "ELF new image";

  // The AppImage route refuses gzip bytes before it touches the existing file.
  auto wrong = prepare_on_linux(as_bytes("\x1f\x8b not an image"), appimage, dir.path());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().cause, "invalid updater binary format");
  EXPECT_EQ(read_file(appimage), "old image");

  auto result = replace_appimage(appimage, as_bytes(release));
  ASSERT_TRUE(result) << result.error().cause;
  EXPECT_EQ(read_file(appimage), release);
  EXPECT_EQ(mode_of(appimage), 0750u);
  // A count of one shows that no temporary file and no .previous copy are left beside the image.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A path with no existing file gets mode 0755. A non-empty folder in the target's place makes the
// final rename fail at the swap step. The count of two, fresh.AppImage and taken.AppImage, shows
// that the temporary file written first was removed.
TEST(AppImageInstall, ANewFileGetsTheDefaultModeAndAFailureLeavesNoTemporaryFile) {
  TempDir dir;
  ASSERT_TRUE(replace_appimage(dir / "fresh.AppImage", as_bytes("\x7f"
                                                                "ELF")));
  EXPECT_EQ(mode_of(dir / "fresh.AppImage"), 0755u);

  // A folder in the file's place cannot be renamed over.
  fs::create_directories(dir / "taken.AppImage" / "inside");
  auto result = replace_appimage(dir / "taken.AppImage", as_bytes("\x7f"
                                                                  "ELF"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().step, InstallStep::swap) << result.error().cause;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(AppImageInstall, KeepsThePreviousCopyWhenThereIsOne) {
  TempDir dir;
  const auto appimage = dir / "Ombrin.AppImage";
  // With no current file nothing is copied. With one, it overwrites an older .previous.
  keep_previous_appimage(appimage);
  EXPECT_FALSE(fs::exists(dir / "Ombrin.AppImage.previous"));
  write_file(appimage, "current");
  write_file(dir / "Ombrin.AppImage.previous", "older");
  keep_previous_appimage(appimage);
  EXPECT_EQ(read_file(dir / "Ombrin.AppImage.previous"), "current");
}

// Only a hidden sibling named after the install folder with ".new-" and a six-character suffix is
// removed. That includes one left at 0500 with a file inside, whose contents cannot be unlinked
// until its mode is raised.
TEST_F(InstallFolderTest, WhatAnInterruptedInstallLeftGoesAtTheNextStart) {
  const fs::path lib = dir / "lib";
  fs::create_directories(lib / ".ombrin.new-a1B2c3" / "node");
  write_file(lib / ".ombrin.new-a1B2c3" / "node" / "node", "half a runtime");
  fs::permissions(lib / ".ombrin.new-a1B2c3", fs::perms(0500));
  // Not ours, or not what mkdtemp makes: they stay.
  fs::create_directories(lib / ".other.new-a1B2c3");
  // An empty suffix and a longer suffix are both expected to stay.
  fs::create_directories(lib / ".ombrin.new-");
  fs::create_directories(lib / ".ombrin.new-toolongname");
  write_file(lib / "ombrin.previous" / "ombrin", "kept");

  // The prefix comes from the install folder's name, so .other.new-a1B2c3 survives.
  remove_interrupted_installs(std::nullopt, install);

  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(lib)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".ombrin.new-", ".ombrin.new-toolongname", ".other.new-a1B2c3",
                                            "ombrin", "ombrin.previous"}));
}

// For an AppImage the prefix comes from the image's file name. The running image and another
// name's leftovers stay.
TEST(AppImageInstall, WhatAnInterruptedInstallLeftGoesAtTheNextStart) {
  TempDir dir;
  write_file(dir / "Ombrin.AppImage", "running");
  write_file(dir / ".Ombrin.AppImage.new-Zx9Yw8", "half an image");
  write_file(dir / ".Other.AppImage.new-Zx9Yw8", "someone else's");
  remove_interrupted_installs(dir / "Ombrin.AppImage", std::nullopt);
  EXPECT_FALSE(fs::exists(dir / ".Ombrin.AppImage.new-Zx9Yw8"));
  EXPECT_TRUE(fs::exists(dir / ".Other.AppImage.new-Zx9Yw8"));
  EXPECT_TRUE(fs::exists(dir / "Ombrin.AppImage"));
}

// Root may write anywhere, so the check is made as an ordinary user when the tests run as root. Answers
// the folder the check found unwritable, if any.
Result<std::optional<std::string>> unwritable_as_user(const std::optional<fs::path>& appimage,
                                                      const std::optional<fs::path>& install_dir) {
  // Maps check_can_replace's answer to the folder it names as not writable. Any other problem
  // becomes a placeholder text, so the wrong kind of failure still fails the comparison.
  const auto unwritable = [&]() -> std::optional<std::string> {
    const auto answer = check_can_replace(appimage, install_dir);
    if (answer) return std::nullopt;
    return answer.error().kind == PlaceProblem::Kind::not_writable ? answer.error().subject
                                                                   : "(another problem)";
  };
  // A non-root user is already an ordinary user, so the check runs in-process.
  if (::geteuid() != 0) return unwritable();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return fail("no pipe");
  // The child reports through the pipe and its exit code. 0 means writable. 1 means the folder
  // name was written. 3 means it could not switch user.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The group is changed before the user, because once setuid drops root the process can no
    // longer change its group. 65534 is used simply as a non-root id.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const auto folder = unwritable();
    const std::string text = folder.value_or("");
    [[maybe_unused]] auto written = ::write(pipe_fds[1], text.data(), text.size());
    ::_exit(folder ? 1 : 0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char chunk[512];
  // The read reaches EOF only when every write end is closed. The parent closed its own copy
  // first, so EOF arrives when the child exits.
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // A signal, or an exit code above 1 such as 3, means the check never ran as the other user.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return fail("the check did not run as another user");
  if (WEXITSTATUS(status) == 0) return std::nullopt;
  return text;
}

// The open folder is 0777, so even the other user may write there. The closed folder is 0755 and
// owned by the test's user, so it is unwritable only once a root run drops to another user; a
// non-root run therefore skips that half.
TEST(CanReplace, NeedsAFolderThisUserMayWriteInto) {
  TempDir dir;
  const fs::path open_folder = dir / "open";
  const fs::path closed_folder = dir / "closed";
  fs::create_directories(open_folder / "ombrin");
  fs::create_directories(closed_folder / "ombrin");
  write_file(closed_folder / "Ombrin.AppImage", "image");
  // Everyone may write in one; only its owner (root or the test's user) in the other.
  fs::permissions(open_folder, fs::perms::all);
  // The other user needs execute permission on the temp dir to reach either folder inside it.
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(closed_folder, fs::perms(0755));

  EXPECT_EQ(unwritable_as_user(std::nullopt, open_folder / "ombrin"), std::nullopt);
  if (::geteuid() != 0) GTEST_SKIP() << "the folder this user cannot write needs another user";
  for (const auto& [appimage, install] :
       {std::pair<std::optional<fs::path>, std::optional<fs::path>>{std::nullopt, closed_folder / "ombrin"},
        {closed_folder / "Ombrin.AppImage", std::nullopt}}) {
    // Both an install folder and an AppImage inside closed_folder report closed_folder itself, the
    // folder the swap writes its siblings into.
    EXPECT_EQ(unwritable_as_user(appimage, install), closed_folder.string());
  }
  // With neither an AppImage nor an install folder, there is no place to check.
  const auto nowhere = check_can_replace(std::nullopt, std::nullopt);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().kind, PlaceProblem::Kind::unknown_layout);
}

// A packaged copy is told so before anything about its place is looked at.
TEST(CanReplace, APackagedCopyLeavesItsUpdatesToThePackageManager) {
  TempDir dir;
  const fs::path installed = dir / "lib" / "ombrin";
  fs::create_directories(installed);
  using Place = PlaceProblem::Kind;
  const auto packaged = [](const char* format) {
    return PlaceProblem{.kind = Place::package_managed, .subject = format, .cause = {}};
  };
  struct Case {
    const char* bundle_type;
    std::optional<fs::path> install_dir;
    std::optional<PlaceProblem> problem;  // nothing: it can update itself
  };
  // deb and rpm report package_managed, with the format as subject, even when no install folder is
  // known; so packaging is decided before layout. An empty bundle type and "appimage" go on to the
  // place checks.
  const Case cases[] = {
      {"", installed, std::nullopt},
      {"appimage", installed, std::nullopt},
      {"", std::nullopt, PlaceProblem{.kind = Place::unknown_layout, .subject = {}, .cause = {}}},
      {"deb", installed, packaged("deb")},
      {"deb", std::nullopt, packaged("deb")},
      {"rpm", installed, packaged("rpm")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bundle_type) + (c.install_dir ? " installed" : " nowhere"));
    const auto answer = check_can_update_here(c.bundle_type, std::nullopt, c.install_dir);
    // Success maps to nullopt so both outcomes compare against the optional expectation.
    EXPECT_EQ(answer ? std::nullopt : std::optional(answer.error()), c.problem);
  }
}

// trusted_appimage takes the APPIMAGE and APPDIR values and the running program's path. Only the
// last case gets a value: APPIMAGE names an existing file, and APPDIR is a mount point holding the
// executable. "/" is used because it is a mount point and contains every executable.
TEST(TrustedAppImage, OnlyTheAppImageThisProcessRunsFrom) {
  TempDir dir;
  write_file(dir / "Ombrin.AppImage", "image");
  const fs::path executable = *running_executable();
  // A mount point the test can name without mounting: the root of the file system.
  const std::string mount = "/";
  struct Case {
    const char* name;
    std::optional<std::string> appimage, appdir;
    std::optional<fs::path> program;
    bool trusted;
  };
  const std::string image = (dir / "Ombrin.AppImage").string();
  const Case cases[] = {
      {"inherited without APPDIR", image, std::nullopt, executable, false},
      {"APPDIR that is not a mount point", image, dir.path().string(), dir / "usr/bin/ombrin", false},
      {"executable outside APPDIR", image, (dir / "mnt").string(), executable, false},
      {"APPIMAGE that is no file", (dir / "missing.AppImage").string(), mount, executable, false},
      {"APPIMAGE unset", std::nullopt, mount, executable, false},
      {"the executable inside the mounted APPDIR", image, mount, executable, true},
  };
  for (const Case& c : cases) {
    // Only whether a value comes back is compared, not the value itself.
    EXPECT_EQ(trusted_appimage(c.appimage, c.appdir, c.program).has_value(), c.trusted) << c.name;
  }
}

}  // namespace
}  // namespace ombrin::testing
