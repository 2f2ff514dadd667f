// The launch rules of POSIX systems: file kinds and modes, ":" PATH lists, executable bits.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "daemon/child_path.h"
#include "daemon/log.h"
#include "daemon/script.h"
#include "daemon_sandbox.h"

namespace ombrin {
namespace {

using ::testing::Contains;
using testing::DaemonTest;
using ::testing::ElementsAre;
using testing::kTestVersion;
using ::testing::Not;
using testing::read_file;
using ::testing::StartsWith;
using testing::write_file;
namespace fs = std::filesystem;

// ---- key

TEST_F(DaemonTest, KeyThatCannotBeReadIsNoKeyAndNeverBlocks) {
  // Each case builds something at the key path that read_key must turn down without hanging.
  struct Case {
    const char* name;
    void (*make)(const fs::path& key);
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& key) { fs::create_directories(key / "inside"); }},
      {"a FIFO without a writer", [](const fs::path& key) { ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0); }},
      {"far larger than a key", [](const fs::path& key) { write_file(key, std::string(4u << 20, 'k')); }},
      {"unreadable",
       [](const fs::path& key) {
         // Mode none makes opening fail for anyone but root, which the loop below skips.
         write_file(key, "secret");
         fs::permissions(key, fs::perms::none);
       }},
      {"a link to a folder", [](const fs::path& key) { fs::create_directory_symlink("/", key); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one key path, so whatever the previous case made is removed before the next
    // make.
    const fs::path key = home / "key";
    std::error_code ignored;
    // The error code is ignored because the first pass finds nothing to remove, and a FIFO or
    // folder must go before the next case is built.
    fs::remove_all(key, ignored);
    c.make(key);
    // Root reads files whatever their mode; only the other cases say something then.
    if (std::string_view(c.name) == "unreadable" && ::geteuid() == 0) continue;
    // Reading on another thread lets a blocking open, such as a FIFO with no writer, fail the test
    // after five seconds instead of hanging the whole run.
    auto read = std::async(std::launch::async, [&] { return read_key(site()); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // Each unreadable form counts as no key rather than as an error.
    EXPECT_EQ(read.get(), std::nullopt);
  }
}

// ---- child PATH

TEST(ChildPath, PutsTheToolFoldersFirst) {
  // With PathStyle::posix PATH is split on ':'; the three tool folders under the home come first
  // and no npm folder appears because appdata is nullopt.
  const ChildPath path = child_path("/home/ada", std::nullopt, "/usr/bin:/bin", PathStyle::posix);
  EXPECT_THAT(path.entries, ElementsAre("/home/ada/.local/bin", "/home/ada/.bun/bin", "/home/ada/.cargo/bin",
                                        "/usr/bin", "/bin"));
  EXPECT_EQ(path.joined, "/home/ada/.local/bin:/home/ada/.bun/bin:/home/ada/.cargo/bin:/usr/bin:/bin");
}

TEST(ChildPath, AddsNpmOnlyWhenAppdataIsSet) {
  // With appdata given and no PATH, npm under appdata follows the tool folders and nothing else is
  // added.
  const ChildPath path = child_path("/home/ada", "/data/roaming", std::nullopt, PathStyle::posix);
  EXPECT_THAT(path.entries, ElementsAre("/home/ada/.local/bin", "/home/ada/.bun/bin", "/home/ada/.cargo/bin",
                                        "/data/roaming/npm"));
  EXPECT_EQ(path.joined, "/home/ada/.local/bin:/home/ada/.bun/bin:/home/ada/.cargo/bin:/data/roaming/npm");
}

TEST(ChildPath, KeepsEmptySegments) {
  // The double colon and the trailing colon give empty entries that keep their places, so joined
  // reproduces the original segments exactly.
  const ChildPath path = child_path("/h", std::nullopt, "/usr/bin::/bin:", PathStyle::posix);
  EXPECT_THAT(path.entries,
              ElementsAre("/h/.local/bin", "/h/.bun/bin", "/h/.cargo/bin", "/usr/bin", "", "/bin", ""));
  EXPECT_EQ(path.joined, "/h/.local/bin:/h/.bun/bin:/h/.cargo/bin:/usr/bin::/bin:");
}

TEST(ChildPath, AnEntryWithAColonCannotBeJoined) {
  // A ':' inside the home or the appdata folder would read back as two entries once joined, so
  // joined is nullopt for either.
  EXPECT_EQ(child_path("/home/a:b", std::nullopt, "/usr/bin", PathStyle::posix).joined, std::nullopt);
  EXPECT_EQ(child_path("/home/ada", "/data:x", "/usr/bin", PathStyle::posix).joined, std::nullopt);
}

// ---- daemon_command

std::optional<std::string> env_entry(const DaemonCommand& command, std::string_view name) {
  // Matches only whole NAME=value entries: the size and '=' checks stop a name such as PATH from
  // matching a longer name that starts with it.
  std::optional<std::string> found;
  for (const auto& entry : command.environment) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') {
      // A name present twice fails the test; the last value found is still returned.
      EXPECT_FALSE(found) << name << " appears twice";
      found = entry.substr(name.size() + 1);
    }
  }
  return found;
}

class DaemonCommandTest : public DaemonTest {
 protected:
  // PATH is fixed and a marker variable added to prove inheritance; QUORVANE_VERSION is cleared so
  // only daemon_command can set it. The installed main.mjs and the checkout's stop.ts are created
  // because a missing script is an error.
  void SetUp() override {
    DaemonTest::SetUp();
    env.set("PATH", "/usr/bin:/bin");
    env.set("OMBRIN_TEST_MARK", "inherited");
    env.unset("QUORVANE_VERSION");
    write_file(installed / "daemon" / "main.mjs", "");
    write_file(repo / "packages" / "daemon" / "src" / "stop.ts", "");
  }
  // installed is passed as InstalledRoot and repo as RepoRoot in the tests below.
  fs::path installed = temp.path() / "copy";
  fs::path repo = temp.path() / "checkout";
};

TEST_F(DaemonCommandTest, InstalledCopyRunsTheMjsFromTheProfile) {
  // A node path and a version are given, so the program is that node and the version reaches the
  // child.
  auto command =
      daemon_command(DaemonLocation{InstalledRoot{installed}, "/opt/node/node", std::string(kTestVersion)},
                     site(), scripts(), Script::main);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->program, fs::path("/opt/node/node"));
  EXPECT_THAT(command->args, ElementsAre((installed / "daemon" / "main.mjs").string()));
  EXPECT_EQ(command->working_dir, profile);
  // Script::main starts in a new session; the stop script below does not.
  EXPECT_TRUE(command->new_session);
  // The tool folders come from HOME as the fixture set it, joined with ':' ahead of the inherited
  // PATH.
  const std::string tools = (profile / ".local/bin").string() + ":" + (profile / ".bun/bin").string() + ":" +
                            (profile / ".cargo/bin").string();
  EXPECT_EQ(env_entry(*command, "PATH"), tools + ":/usr/bin:/bin");
  EXPECT_EQ(env_entry(*command, "QUORVANE_VERSION"), kTestVersion);
  EXPECT_EQ(env_entry(*command, "OMBRIN_TEST_MARK"), "inherited");
  EXPECT_EQ(env_entry(*command, "QUORVANE_PORT"), std::to_string(port));
  EXPECT_EQ(env_entry(*command, "QUORVANE_HOME"), home.string());
  // search_path carries the same entries as the child PATH, split, for resolve_program.
  EXPECT_THAT(command->search_path, ElementsAre(profile / ".local/bin", profile / ".bun/bin",
                                                profile / ".cargo/bin", "/usr/bin", "/bin"));
}

TEST_F(DaemonCommandTest, TheDaemonMeetsUsWhereWeLookWhateverOurEnvironmentSays) {
  // What the daemon would make of these on its own: a random port, and a home in another working folder.
  env.set("QUORVANE_PORT", "0");
  env.set("QUORVANE_HOME", "relative/home");
  const DaemonSite resolved{.port = 7555, .home = temp.path() / "resolved-home"};
  // A nullopt node path and an empty version still build a command.
  auto command = daemon_command(DaemonLocation{InstalledRoot{installed}, std::nullopt, ""}, resolved,
                                scripts(), Script::main);
  ASSERT_TRUE(command);
  EXPECT_EQ(env_entry(*command, "QUORVANE_PORT"), "7555");
  EXPECT_EQ(env_entry(*command, "QUORVANE_HOME"), resolved.home.string());
}

TEST_F(DaemonCommandTest, InstalledCopyWithoutVersionSaysUnknown) {
  env.set("QUORVANE_VERSION", "from-the-user");
  write_file(installed / "daemon" / "stop.mjs", "");
  auto command = daemon_command(DaemonLocation{InstalledRoot{installed}, std::nullopt, ""}, site(), scripts(),
                                Script::stop);
  ASSERT_TRUE(command);
  // An empty version gives "unknown", which overrides the value the user set.
  EXPECT_EQ(env_entry(*command, "QUORVANE_VERSION"), "unknown");
  EXPECT_FALSE(command->new_session);
}

TEST_F(DaemonCommandTest, CheckoutRunsTheTsFromItsRoot) {
  env.set("APPDATA", "/data/roaming");
  auto command = daemon_command(DaemonLocation{RepoRoot{repo}, std::nullopt, std::string(kTestVersion)},
                                site(), scripts(), Script::stop);
  ASSERT_TRUE(command);
  // With no node path the program is the bare name node, left for resolve_program to find.
  EXPECT_EQ(command->program, fs::path("node"));
  EXPECT_THAT(command->args, ElementsAre((repo / "packages/daemon/src/stop.ts").string()));
  EXPECT_EQ(command->working_dir, repo);
  // A checkout gets no QUORVANE_VERSION, even with a version given in the location.
  EXPECT_EQ(env_entry(*command, "QUORVANE_VERSION"), std::nullopt);
  // APPDATA from the environment puts npm just before the inherited PATH.
  EXPECT_THAT(*env_entry(*command, "PATH"), ::testing::HasSubstr(":/data/roaming/npm:/usr/bin:/bin"));
}

TEST_F(DaemonCommandTest, MissingScriptNamesItsPath) {
  auto command =
      daemon_command(DaemonLocation{RepoRoot{repo}, std::nullopt, ""}, site(), scripts(), Script::main);
  ASSERT_FALSE(command);
  // SetUp made only stop.ts in the checkout, so main.ts is missing and the error names that exact
  // path.
  EXPECT_EQ(command.error(), (DaemonProblem{.kind = DaemonProblem::Kind::script_missing,
                                            .path = repo / "packages/daemon/src/main.ts"}));
}

TEST_F(DaemonCommandTest, UnjoinablePathLeavesOursInPlace) {
  // A ':' in HOME makes the tool folders unjoinable; the inherited PATH is passed on unchanged
  // instead of the command failing.
  env.set("HOME", (temp.path() / "odd:home").string());
  auto command =
      daemon_command(DaemonLocation{InstalledRoot{installed}, std::nullopt, std::string(kTestVersion)},
                     site(), scripts(), Script::main);
  ASSERT_TRUE(command);
  EXPECT_EQ(env_entry(*command, "PATH"), "/usr/bin:/bin");
}

TEST_F(DaemonCommandTest, UnsetPathGetsOnlyTheToolFolders) {
  env.unset("PATH");
  auto command =
      daemon_command(DaemonLocation{InstalledRoot{installed}, std::nullopt, std::string(kTestVersion)},
                     site(), scripts(), Script::main);
  ASSERT_TRUE(command);
  // With no PATH inherited the child PATH is the three tool folders alone, with no trailing ':'.
  EXPECT_EQ(env_entry(*command, "PATH"), (profile / ".local/bin").string() + ":" +
                                             (profile / ".bun/bin").string() + ":" +
                                             (profile / ".cargo/bin").string());
}

// ---- program search

void make_program(const fs::path& path, fs::perms perms = fs::perms::owner_all) {
  // A shebang line plus owner_all makes a runnable script; callers pass narrower modes to get a
  // file that is found but not executable.
  write_file(path, "#!/bin/sh\n");
  fs::permissions(path, perms);
}

TEST_F(DaemonTest, BareProgramIsSearchedInOrder) {
  const fs::path plain = temp.path() / "plain", folder = temp.path() / "folder",
                 found = temp.path() / "found", later = temp.path() / "later";
  // Read and write bits only, so this match lacks the exec bit and must be passed over.
  make_program(plain / "ombrin-test-node", fs::perms::owner_read | fs::perms::owner_write);
  // A folder named like the program, which must also be passed over.
  fs::create_directories(folder / "ombrin-test-node");
  make_program(found / "ombrin-test-node");
  make_program(later / "ombrin-test-node");
  DaemonCommand command;
  command.program = "ombrin-test-node";
  command.search_path = {temp.path() / "empty", plain, folder, found};
  command.own_path = later.string();

  // The missing folder, the non-executable file and the folder are skipped in order, so the first
  // executable file wins over the one in own_path.
  EXPECT_EQ(resolve_program(command), found / "ombrin-test-node");
  command.search_path = {};
  // With search_path empty, own_path is searched instead.
  EXPECT_EQ(resolve_program(command), later / "ombrin-test-node");
}

TEST_F(DaemonTest, EmptyEntriesAreNotTheWorkingFolder) {
  make_program(temp.path() / "ombrin-test-node");
  const fs::path before = fs::current_path();
  fs::current_path(temp.path());
  DaemonCommand command;
  command.program = "ombrin-test-node";
  // An empty entry in search_path and the two empty segments of own_path ":" must not stand for
  // the working folder, where the program sits.
  command.search_path = {""};
  command.own_path = ":";
  auto resolved = resolve_program(command);
  // The working folder is restored before asserting, so a failed assertion does not leave later
  // tests running inside temp.
  fs::current_path(before);
  ASSERT_FALSE(resolved);
  // The error is the bare system text for ENOENT.
  EXPECT_EQ(resolved.error(), "No such file or directory");
}

TEST_F(DaemonTest, SystemFoldersComeBeforeOurPath) {
  DaemonCommand command;
  command.program = "sh";
  command.own_path = "";
  // With no search_path and an empty own_path, sh is still found in a standard system folder.
  auto resolved = resolve_program(command);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_THAT(resolved->parent_path().string(), ::testing::AnyOf("/usr/local/bin", "/usr/bin", "/bin"));
}

// ---- log

TEST_F(DaemonTest, LogIsAppendedAndOwnerOnly) {
  // open_log does not make the home folder; a missing one fails, as the next test shows.
  fs::create_directories(home);
  // Opening twice proves the second open appends instead of truncating.
  for (std::string_view text : {"first\n", "second\n"}) {
    auto log = open_log(home);
    ASSERT_TRUE(log) << log.error();
    ASSERT_EQ(::write(log->get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  EXPECT_EQ(read_file(home / "daemon.log"), "first\nsecond\n");
  struct stat info {};
  ASSERT_EQ(::stat((home / "daemon.log").c_str(), &info), 0);
  // Only the owner may read and write the log.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(DaemonTest, LogFailureIsTheSystemTextAlone) {
  auto missing = open_log(temp.path() / "no-such-home");
  ASSERT_FALSE(missing);
  // The error is the system text alone, with no path in front of it.
  EXPECT_EQ(missing.error(), "No such file or directory");
  // A folder named daemon.log makes the open fail with the text for a directory.
  fs::create_directories(home / "daemon.log");
  auto folder = open_log(home);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory");
}

}  // namespace
}  // namespace ombrin
