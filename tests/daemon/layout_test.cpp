/*
 * Tests the daemon layout: how the profile, daemon home and local data folders follow the
 * environment, whether a binary lies inside the checkout, copy_dir, the pruning of old copies, and
 * copying the Node runtime and daemon resources into the per-user root before prepare_daemon
 * chooses between a checkout and an installed copy. make_install builds a resource folder shaped
 * like an install, which the copy tests start from, and set_age backdates folders so pruning order
 * is fixed. NODE_EXE and DAEMON_ROOT are process-wide cells set once, so the tests that read them
 * skip when an earlier test in the process has already set them.
 */
#include "daemon/layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "build_info.h"
#include "daemon_sandbox.h"
#include "support/fake_platform.h"

namespace ombrin {
namespace {

using testing::DaemonTest;
using ::testing::HasSubstr;
using testing::read_file;
using testing::set_age;
using ::testing::UnorderedElementsAre;
using testing::write_file;
namespace fs = std::filesystem;

// Direct children only, in directory order, which is why callers compare with
// UnorderedElementsAre.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

bool is_executable(const fs::path& path) {
  // Only the owner exec bit is checked; status() follows links.
  return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// A resource folder laid out as an install carries it.
void make_install(const fs::path& resources, std::optional<std::string> version = "v20.11.1\n",
                  bool license = true) {
  // daemon, web and speech are the folders copy_daemon takes; node holds the runtime, its licence
  // and its version file.
  write_file(resources / "daemon" / "main.mjs", "// main\n");
  write_file(resources / "daemon" / "stop.mjs", "// stop\n");
  write_file(resources / "web" / "index.html", "<p>page</p>");
  // A dot folder, to show hidden entries are copied.
  write_file(resources / "web" / ".well-known" / "note", "dot folders travel too");
  // The explicit length keeps the NUL byte, which a plain string literal would end at.
  write_file(resources / "speech" / "voice.bin", std::string("\0\1\2", 3));
  write_file(resources / "node" / "node", "#!/bin/sh\necho node\n");
  // Mode 0755, so the runtime copy can be checked for keeping the exec bit.
  fs::permissions(resources / "node" / "node", fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
  // Both extras are optional so RuntimeCase can leave them out.
  if (license) write_file(resources / "node" / "LICENSE", "MIT");
  if (version) write_file(resources / "node" / "VERSION", *version);
}

// ---- base folders

struct BaseFolderCase {
  const char* name;
  // Each optional is a variable to set, or to unset when empty; the three strings after it are the
  // folders expected back.
  std::optional<std::string> userprofile, home_var, quorvane_home, localappdata, xdg_data_home;
  std::string profile, daemon_home, local_data;
};

// Failure output names the case instead of dumping its bytes.
void PrintTo(const BaseFolderCase& c, std::ostream* os) { *os << c.name; }

class BaseFolders : public DaemonTest, public ::testing::WithParamInterface<BaseFolderCase> {};

TEST_P(BaseFolders, FollowTheEnvironment) {
  const auto& c = GetParam();
  auto apply = [&](const char* variable, const std::optional<std::string>& value) {
    if (value)
      env.set(variable, *value);
    else
      env.unset(variable);
  };
  // All five variables are applied in every case, overriding what SetUp put there.
  apply("USERPROFILE", c.userprofile);
  apply("HOME", c.home_var);
  apply("QUORVANE_HOME", c.quorvane_home);
  apply("LOCALAPPDATA", c.localappdata);
  apply("XDG_DATA_HOME", c.xdg_data_home);
  EXPECT_EQ(profile_dir(), fs::path(c.profile));
  EXPECT_EQ(daemon_home(), fs::path(c.daemon_home));
  EXPECT_EQ(local_app_data(), fs::path(c.local_data));
  // The copy root is always the local data folder plus quorvane.
  EXPECT_EQ(copy_root(), fs::path(c.local_data) / "quorvane");
}

// USERPROFILE wins over HOME unless it is empty; QUORVANE_HOME replaces the default
// profile/quorvane; LOCALAPPDATA wins over XDG_DATA_HOME, which counts only when absolute. For
// example XDG_DATA_HOME "xdg" is ignored, giving /home/ada/.local/share.
INSTANTIATE_TEST_SUITE_P(Cases, BaseFolders,
                         ::testing::Values(BaseFolderCase{"UserprofileFirst",
                                                          "/users/ada",
                                                          "/home/ada",
                                                          {},
                                                          {},
                                                          {},
                                                          "/users/ada",
                                                          "/users/ada/quorvane",
                                                          "/users/ada/.local/share"},
                                           BaseFolderCase{"EmptyUserprofileFallsToHome",
                                                          "",
                                                          "/home/ada",
                                                          {},
                                                          {},
                                                          {},
                                                          "/home/ada",
                                                          "/home/ada/quorvane",
                                                          "/home/ada/.local/share"},
                                           BaseFolderCase{"QuorvaneHomeWins",
                                                          {},
                                                          "/home/ada",
                                                          "/srv/q",
                                                          {},
                                                          {},
                                                          "/home/ada",
                                                          "/srv/q",
                                                          "/home/ada/.local/share"},
                                           BaseFolderCase{"LocalappdataWins",
                                                          {},
                                                          "/home/ada",
                                                          {},
                                                          "/data/local",
                                                          "/xdg",
                                                          "/home/ada",
                                                          "/home/ada/quorvane",
                                                          "/data/local"},
                                           BaseFolderCase{"AbsoluteXdgDataHome",
                                                          {},
                                                          "/home/ada",
                                                          {},
                                                          {},
                                                          "/xdg",
                                                          "/home/ada",
                                                          "/home/ada/quorvane",
                                                          "/xdg"},
                                           BaseFolderCase{"RelativeXdgDataHomeIgnored",
                                                          {},
                                                          "/home/ada",
                                                          {},
                                                          {},
                                                          "xdg",
                                                          "/home/ada",
                                                          "/home/ada/quorvane",
                                                          "/home/ada/.local/share"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DaemonTest, ProfileFallsBackToThePasswdEntry) {
  env.unset("USERPROFILE");
  // With USERPROFILE unset and HOME empty, the profile must come from the passwd entry for the
  // real user id.
  env.set("HOME", "");
  const passwd* entry = getpwuid(getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(profile_dir(), fs::path(entry->pw_dir));
}

// ---- inside or outside the checkout

TEST(PathStartsWith, ComparesWholeComponents) {
  // Paths compare by whole components, so a trailing slash on the prefix still matches.
  EXPECT_TRUE(path_starts_with("/work/main/build/ombrin", "/work/main"));
  EXPECT_TRUE(path_starts_with("/work/main/build/ombrin", "/work/main/"));
  EXPECT_TRUE(path_starts_with("/work/main", "/work/main"));
  // "/work/mainline" shares the characters of "/work/main" but not its last component, so it is
  // outside.
  EXPECT_FALSE(path_starts_with("/work/mainline/ombrin", "/work/main"));
  EXPECT_FALSE(path_starts_with("/work", "/work/main"));
  EXPECT_FALSE(path_starts_with("/opt/ombrin/ombrin", "/work/main"));
}

// Both sides are put in canonical form before comparing.
TEST_F(DaemonTest, OutsideCheckoutComparesCanonicalForms) {
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo / "build");
  write_file(repo / "build" / "ombrin", "");
  fs::create_directory_symlink(repo, temp.path() / "repo-link");
  write_file(temp.path() / "opt" / "ombrin", "");

  EXPECT_FALSE(outside_checkout(repo / "build" / "ombrin", repo));
  // The checkout reached through a symlink still holds the binary.
  EXPECT_FALSE(outside_checkout(repo / "build" / "ombrin", temp.path() / "repo-link"));
  // A path that goes through the link and a ".." inside the checkout still counts as inside.
  EXPECT_FALSE(outside_checkout(temp.path() / "repo-link" / "build" / ".." / "build" / "ombrin", repo));
  EXPECT_TRUE(outside_checkout(temp.path() / "opt" / "ombrin", repo));
  // A checkout that is not on this machine is compared as recorded.
  EXPECT_TRUE(outside_checkout(temp.path() / "opt" / "ombrin", "/nowhere/checkout"));
}

// The no-argument form must report that the test binary itself is inside the checkout.
TEST(OutsideCheckout, TheseTestsRunFromTheCheckout) { EXPECT_FALSE(outside_checkout()); }

// ---- copy_dir

TEST_F(DaemonTest, CopyDirCopiesEverythingKeepingModes) {
  const fs::path source = temp.path() / "source", target = temp.path() / "target";
  write_file(source / "a.txt", "a");
  write_file(source / ".hidden", "h");
  write_file(source / "sub" / ".dot" / "inner.txt", "inner");
  write_file(source / "run.sh", "#!/bin/sh\n");
  // owner_all sets the exec bit, which the copy must keep.
  fs::permissions(source / "run.sh", fs::perms::owner_all);
  fs::create_symlink(source / "a.txt", source / "link.txt");
  // A longer stale file at the target proves copying replaces it whole, with no leftover tail.
  write_file(target / "a.txt", "stale and longer than before");

  ASSERT_TRUE(copy_dir(source, target));

  // Hidden files and the dot folder nested in sub are copied too.
  EXPECT_THAT(names_in(target), UnorderedElementsAre("a.txt", ".hidden", "sub", "run.sh", "link.txt"));
  EXPECT_EQ(read_file(target / "a.txt"), "a");
  EXPECT_EQ(read_file(target / "sub" / ".dot" / "inner.txt"), "inner");
  EXPECT_TRUE(is_executable(target / "run.sh"));
  // A link is copied as the file it names.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "link.txt")));
  // The copy holds the linked file's content.
  EXPECT_EQ(read_file(target / "link.txt"), "a");
}

TEST_F(DaemonTest, CopyDirReturnsTheFirstError) {
  const fs::path source = temp.path() / "source", target = temp.path() / "target";
  write_file(source / "a.txt", "a");
  // A link to nothing cannot be followed, so the copy fails with the text for ENOENT.
  fs::create_symlink(temp.path() / "gone", source / "dangling");

  auto copied = copy_dir(source, target);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "No such file or directory");

  auto missing = copy_dir(temp.path() / "no-such-folder", target);
  ASSERT_FALSE(missing);
  // A missing source folder gives the same text.
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// ---- prune_copies

TEST_F(DaemonTest, PruneKeepsTheNewestAndTheOneInUse) {
  const fs::path parent = temp.path() / "versions";
  for (int i = 1; i <= 5; ++i) {
    // Five versions aged 99 down to 95 seconds, so 0.1.1 is the oldest and 0.1.5 the newest.
    fs::create_directories(parent / ("0.1." + std::to_string(i)) / "daemon");
    set_age(parent / ("0.1." + std::to_string(i)), std::chrono::seconds(100 - i));
  }
  // A dot-named temporary folder, far older than the rest.
  fs::create_directories(parent / ".0.1.9-4242" / "daemon");
  set_age(parent / ".0.1.9-4242", std::chrono::hours(1000));

  // Keeping 3 keeps 0.1.5, 0.1.4 and 0.1.3; 0.1.1 stays because it is in use, 0.1.2 goes, and the
  // dot folder is left alone.
  prune_copies(parent, 3, parent / "0.1.1");

  EXPECT_THAT(names_in(parent), UnorderedElementsAre("0.1.5", "0.1.4", "0.1.3", "0.1.1", ".0.1.9-4242"));
}

TEST_F(DaemonTest, PruneCountsPlainFilesButNeverRemovesThem) {
  const fs::path parent = temp.path() / "runtime";
  fs::create_directories(parent / "node-a");
  fs::create_directories(parent / "node-b");
  fs::create_directories(parent / "node-c");
  write_file(parent / "notes.txt", "mine");
  // Ages are notes.txt 10 s, node-b 20 s, node-a 30 s and node-c 40 s, so the newest two with keep
  // 2 are notes.txt and node-b.
  set_age(parent / "node-a", std::chrono::seconds(30));
  set_age(parent / "node-b", std::chrono::seconds(20));
  set_age(parent / "node-c", std::chrono::seconds(40));
  set_age(parent / "notes.txt", std::chrono::seconds(10));

  prune_copies(parent, 2, parent / "node-b");

  // notes.txt and node-b are the newest two; node-a and node-c go, the file stays whatever its place.
  EXPECT_THAT(names_in(parent), UnorderedElementsAre("notes.txt", "node-b"));
  // Aging the file to 500 s and keeping none shows a plain file is never removed, and node-b stays
  // only as the one in use.
  set_age(parent / "notes.txt", std::chrono::seconds(500));
  prune_copies(parent, 0, parent / "node-b");
  EXPECT_THAT(names_in(parent), UnorderedElementsAre("notes.txt", "node-b"));
}

TEST_F(DaemonTest, PruneOfAMissingFolderDoesNothing) {
  // Keep 0 on a folder that does not exist, with an empty in-use path, must neither create it nor
  // throw.
  prune_copies(temp.path() / "nothing-here", 0, {});
  EXPECT_FALSE(fs::exists(temp.path() / "nothing-here"));
}

// ---- runtime copy

struct RuntimeCase {
  const char* name;
  std::optional<std::string> version_file;
  bool license;
  // The expected runtime subfolder: node- plus the trimmed VERSION text, or node-unknown.
  std::string folder;
};

void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.name; }

class RuntimeCopy : public DaemonTest, public ::testing::WithParamInterface<RuntimeCase> {};

TEST_P(RuntimeCopy, LandsInItsVersionFolder) {
  const auto& c = GetParam();
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources, c.version_file, c.license);

  const auto node = copy_runtime(resources, root);

  const fs::path target = root / "runtime" / c.folder;
  ASSERT_EQ(node, target / "node");
  EXPECT_EQ(read_file(*node), "#!/bin/sh\necho node\n");
  EXPECT_TRUE(is_executable(*node));
  // Only node and LICENSE are copied; VERSION is read for the folder name but not copied.
  if (c.license)
    EXPECT_THAT(names_in(target), UnorderedElementsAre("node", "LICENSE"));
  else
    EXPECT_THAT(names_in(target), UnorderedElementsAre("node"));
  // The runtime folder holds only this version's folder.
  EXPECT_THAT(names_in(root / "runtime"), UnorderedElementsAre(c.folder));
}

// " v20.11.1\n" trims to node-v20.11.1; a missing VERSION and one that is not text both give
// node-unknown; a missing LICENSE is simply not copied.
INSTANTIATE_TEST_SUITE_P(Cases, RuntimeCopy,
                         ::testing::Values(RuntimeCase{"TrimmedVersion", " v20.11.1\n", true,
                                                       "node-v20.11.1"},
                                           RuntimeCase{"NoVersionFile", std::nullopt, true, "node-unknown"},
                                           RuntimeCase{"VersionNotText", "v20\xff", true, "node-unknown"},
                                           RuntimeCase{"NoLicense", "v22.0.0", false, "node-v22.0.0"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(DaemonTest, RuntimeWithoutNodeIsNone) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  fs::remove(resources / "node" / "node");
  // With no node binary the result is nullopt and no runtime folder is made.
  EXPECT_EQ(copy_runtime(resources, root), std::nullopt);
  EXPECT_FALSE(fs::exists(root / "runtime"));
}

// The existing copy of the same version has the oldest folder time, 48 hours.
TEST_F(DaemonTest, RuntimeAlreadyCopiedIsRefreshedAndPruned) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  const fs::path target = root / "runtime" / "node-v20.11.1";
  write_file(target / "node", "the earlier copy");
  for (const char* old : {"node-v18.0.0", "node-v19.0.0", "node-v16.0.0"})
    fs::create_directories(root / "runtime" / old);
  set_age(root / "runtime" / "node-v16.0.0", std::chrono::hours(3));
  set_age(root / "runtime" / "node-v18.0.0", std::chrono::hours(2));
  set_age(root / "runtime" / "node-v19.0.0", std::chrono::hours(1));
  set_age(target, std::chrono::hours(48));

  EXPECT_EQ(copy_runtime(resources, root), target / "node");

  // The copy is not rewritten: the file keeps its earlier text.
  EXPECT_EQ(read_file(target / "node"), "the earlier copy");
  // Its folder time is set to now, which makes it the newest for pruning.
  EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(target), std::chrono::minutes(1));
  // Pruning keeps two: the refreshed current copy and v19 at one hour; v18 and v16 go.
  EXPECT_THAT(names_in(root / "runtime"), UnorderedElementsAre("node-v20.11.1", "node-v19.0.0"));
}

TEST_F(DaemonTest, FailedRuntimeCopyRunsNodeFromTheApp) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  // A file where the runtime folder belongs makes the copy fail with the text for a non-folder.
  write_file(root / "runtime", "a file where the folder belongs");

  ::testing::internal::CaptureStderr();
  const auto node = copy_runtime(resources, root);
  const std::string err = ::testing::internal::GetCapturedStderr();

  // On failure the app's own node path is returned and the reason is written to stderr.
  EXPECT_EQ(node, resources / "node" / "node");
  EXPECT_EQ(err, "Could not copy Node out of the app, so it runs from inside it: Not a directory\n");
}

// ---- daemon copy

TEST_F(DaemonTest, DaemonCopyTakesTheThreeFolders) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);

  // Only daemon, web and speech go into versions/<version>; node stays behind.
  const DaemonRoot result = copy_daemon(resources, "0.1.62", root);

  const fs::path target = root / "versions" / "0.1.62";
  ASSERT_TRUE(std::holds_alternative<InstalledRoot>(result));
  EXPECT_EQ(std::get<InstalledRoot>(result).path, target);
  EXPECT_THAT(names_in(target), UnorderedElementsAre("daemon", "web", "speech"));
  EXPECT_EQ(read_file(target / "web" / ".well-known" / "note"), "dot folders travel too");
  EXPECT_EQ(read_file(target / "speech" / "voice.bin"), std::string("\0\1\2", 3));
  // A first copy leaves nothing else in versions.
  EXPECT_THAT(names_in(root / "versions"), UnorderedElementsAre("0.1.62"));
}

TEST_F(DaemonTest, DaemonCopyOfANewVersionKeepsTheNewestThree) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  for (int i = 1; i <= 5; ++i) {
    const fs::path old = root / "versions" / ("0.1." + std::to_string(i));
    write_file(old / "daemon" / "main.mjs", "");
    // Versions aged 9 down to 5 hours; the dot folder is 100 hours old.
    set_age(old, std::chrono::hours(10 - i));
  }
  fs::create_directories(root / "versions" / ".0.1.3-77");
  set_age(root / "versions" / ".0.1.3-77", std::chrono::hours(100));

  (void)copy_daemon(resources, "0.1.62", root);

  // After the new copy the newest three are kept, 0.1.62, 0.1.5 and 0.1.4, while the dot folder
  // stays untouched.
  EXPECT_THAT(names_in(root / "versions"), UnorderedElementsAre("0.1.62", "0.1.5", "0.1.4", ".0.1.3-77"));
}

TEST_F(DaemonTest, SecondStartOfTheSameVersionOnlyRefreshes) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  const fs::path target = root / "versions" / "0.1.62";
  // An existing target for the same version, a day old.
  write_file(target / "daemon" / "main.mjs", "// copied earlier");
  set_age(target, std::chrono::hours(24));

  const DaemonRoot result = copy_daemon(resources, "0.1.62", root);

  EXPECT_EQ(std::get<InstalledRoot>(result).path, target);
  // The earlier main.mjs is kept and web is not copied, so only the folder time changes.
  EXPECT_EQ(read_file(target / "daemon" / "main.mjs"), "// copied earlier");
  EXPECT_FALSE(fs::exists(target / "web"));
  EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(target), std::chrono::minutes(1));
}

TEST_F(DaemonTest, FailedWebCopyRunsFromTheApp) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  // A link to nothing cannot be copied, whoever runs the test.
  fs::create_symlink(temp.path() / "gone", resources / "web" / "broken");
  for (int i = 1; i <= 5; ++i)
    write_file(root / "versions" / ("0.1." + std::to_string(i)) / "daemon" / "main.mjs", "");

  ::testing::internal::CaptureStderr();
  const DaemonRoot result = copy_daemon(resources, "0.1.62", root);
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The error is prefixed with the failing subfolder, web.
  EXPECT_EQ(err,
            "Could not copy the daemon out of the app, so it runs from inside it: web: No such file or "
            "directory\n");
  ASSERT_TRUE(std::holds_alternative<InstalledRoot>(result));
  // On failure the daemon runs from the resource folder itself.
  EXPECT_EQ(std::get<InstalledRoot>(result).path, resources);
  // The partial copy stays and nothing was pruned.
  const std::string temp_name = ".0.1.62-" + std::to_string(getpid());
  // The temporary folder is a dot, the version, a dash and the pid; for pid 4242 it is
  // .0.1.62-4242.
  EXPECT_TRUE(fs::exists(root / "versions" / temp_name / "daemon" / "main.mjs"));
  // Five old versions plus the temporary folder make six.
  EXPECT_EQ(names_in(root / "versions").size(), 6u);
}

// ---- prepare_daemon and the cells

TEST_F(DaemonTest, QuorvaneRepoIsTakenAsIs) {
  // The checkout path is taken as set, even though it does not exist here.
  env.set("QUORVANE_REPO", "/src/quorvane");
  make_install(temp.path() / "app");
  testing::FakePlatform platform;
  platform.resource_dir_ = temp.path() / "app";
  App app(platform);

  const DaemonRoot result = prepare_daemon(app);

  ASSERT_TRUE(std::holds_alternative<RepoRoot>(result));
  EXPECT_EQ(std::get<RepoRoot>(result).path, fs::path("/src/quorvane"));
  // No copy is made under the local data folder.
  EXPECT_FALSE(fs::exists(local_data / "quorvane"));
  // NODE_EXE stays unset when the checkout is chosen this way.
  EXPECT_EQ(NODE_EXE.get(), nullptr);
}

TEST_F(DaemonTest, DevelopmentRunUsesTheRecordedCheckout) {
  make_install(temp.path() / "app");
  testing::FakePlatform platform;
  platform.resource_dir_ = temp.path() / "app";
  App app(platform);

  // With no QUORVANE_REPO, a run from the build tree chooses the recorded checkout over the
  // resources.
  const DaemonRoot result = prepare_daemon(app);

  ASSERT_TRUE(std::holds_alternative<RepoRoot>(result));
  EXPECT_EQ(std::get<RepoRoot>(result).path, fs::path(build::kRepoRoot));
  EXPECT_FALSE(fs::exists(local_data / "quorvane"));
}

TEST_F(DaemonTest, ResourcesWithoutTheMainScriptSelectTheCheckout) {
  make_install(temp.path() / "app");
  // Without main.mjs the resources do not count as an install.
  fs::remove(temp.path() / "app" / "daemon" / "main.mjs");
  const DaemonRoot result = prepare_from_install(temp.path() / "app", "0.1.62");
  // prepare_from_install then falls back to the recorded checkout and copies nothing.
  ASSERT_TRUE(std::holds_alternative<RepoRoot>(result));
  EXPECT_EQ(std::get<RepoRoot>(result).path, fs::path(build::kRepoRoot));
  EXPECT_FALSE(fs::exists(local_data / "quorvane"));
}

TEST_F(DaemonTest, PrepareFromInstallSetsNodeExeOnce) {
  // NODE_EXE is set once per process, so after an earlier test this one has nothing left to check.
  if (NODE_EXE.get() != nullptr) GTEST_SKIP() << "NODE_EXE was set earlier in this process";
  make_install(temp.path() / "app");

  const DaemonRoot result = prepare_from_install(temp.path() / "app", "0.1.62");

  // The copies land under LOCALAPPDATA as SetUp set it.
  EXPECT_EQ(std::get<InstalledRoot>(result).path, local_data / "quorvane" / "versions" / "0.1.62");
  ASSERT_NE(NODE_EXE.get(), nullptr);
  // The runtime folder name comes from make_install's VERSION, v20.11.1.
  EXPECT_EQ(*NODE_EXE.get(), local_data / "quorvane" / "runtime" / "node-v20.11.1" / "node");
}

TEST_F(DaemonTest, InstallWithoutNodeSetsNodeExeToNone) {
  if (NODE_EXE.get() != nullptr) GTEST_SKIP() << "NODE_EXE was set earlier in this process";
  make_install(temp.path() / "app");
  // Without the node folder there is no runtime to copy.
  fs::remove_all(temp.path() / "app" / "node");

  (void)prepare_from_install(temp.path() / "app", "0.1.62");

  ASSERT_NE(NODE_EXE.get(), nullptr);
  // NODE_EXE is then set to an empty optional rather than left unset.
  EXPECT_EQ(*NODE_EXE.get(), std::nullopt);
}

TEST(IsInstalled, ReadingBeforeSetupFixesTheCheckout) {
  // DAEMON_ROOT is also set once per process.
  if (DAEMON_ROOT.get() != nullptr) GTEST_SKIP() << "DAEMON_ROOT was set earlier in this process";
  // Reading is_installed before any setup fixes DAEMON_ROOT to the recorded checkout for the rest
  // of the process.
  EXPECT_FALSE(is_installed());
  ASSERT_NE(DAEMON_ROOT.get(), nullptr);
  ASSERT_TRUE(std::holds_alternative<RepoRoot>(*DAEMON_ROOT.get()));
  EXPECT_EQ(std::get<RepoRoot>(*DAEMON_ROOT.get()).path, fs::path(build::kRepoRoot));
}

}  // namespace
}  // namespace ombrin
