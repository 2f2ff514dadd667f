// Copying the daemon and its runtime out of the install, and choosing where the daemon comes from.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <ostream>
#include <sstream>
#include <thread>
#include <variant>

#include "daemon/copies.h"
#include "daemon_sandbox.h"

namespace ombrin {

// Found by argument lookup, so that a failed comparison shows the location.
void PrintTo(const DaemonLocation& location, std::ostream* os) {
  *os << (std::holds_alternative<RepoRoot>(location.root) ? "checkout " : "installed ")
      << std::visit([](const auto& root) { return root.path; }, location.root) << ", node "
      << (location.node ? location.node->string() : "(bare name)") << ", version " << location.app_version;
}

namespace {

using testing::DaemonTest;
using testing::kTestVersion;
using testing::read_file;
using testing::set_age;
using ::testing::UnorderedElementsAre;
using testing::write_file;
namespace fs = std::filesystem;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

// The id of a process that has ended (and been reaped).
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

bool is_executable(const fs::path& path) {
  return (fs::status(path).permissions() & fs::perms::owner_exec) != fs::perms::none;
}

// A resource folder laid out as an install carries it.
void make_install(const fs::path& resources, std::optional<std::string> version = "v20.11.1\n",
                  bool license = true) {
  write_file(resources / "daemon" / "main.mjs", "// main\n");
  write_file(resources / "daemon" / "stop.mjs", "// stop\n");
  write_file(resources / "web" / "index.html", "<p>page</p>");
  write_file(resources / "web" / ".well-known" / "note", "dot folders travel too");
  write_file(resources / "speech" / "voice.bin", std::string("\0\1\2", 3));
  write_file(resources / "node" / "node", "#!/bin/sh\necho node\n");
  fs::permissions(resources / "node" / "node", fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
  if (license) write_file(resources / "node" / "LICENSE", "MIT");
  if (version) write_file(resources / "node" / "VERSION", *version);
}

// ---- copy_dir

TEST_F(DaemonTest, CopyDirCopiesEverythingKeepingModes) {
  // The source mixes a hidden file, a dot folder two levels down, an owner-only executable and a
  // link, so the copy is checked for dot entries, depth, mode bits and links all at once.
  const fs::path source = temp.path() / "source", target = temp.path() / "target";
  write_file(source / "a.txt", "a");
  write_file(source / ".hidden", "h");
  write_file(source / "sub" / ".dot" / "inner.txt", "inner");
  write_file(source / "run.sh", "#!/bin/sh\n");
  fs::permissions(source / "run.sh", fs::perms::owner_all);
  fs::create_symlink(source / "a.txt", source / "link.txt");
  // The stale target is longer than the new "a": if copying over it did not truncate, leftover
  // bytes would make the read below differ from "a".
  write_file(target / "a.txt", "stale and longer than before");

  ASSERT_TRUE(copy_dir(source, target));

  // names_in lists only the top level, so "sub" stands for its whole tree; the nested file is
  // checked by reading it below.
  EXPECT_THAT(names_in(target), UnorderedElementsAre("a.txt", ".hidden", "sub", "run.sh", "link.txt"));
  EXPECT_EQ(read_file(target / "a.txt"), "a");
  EXPECT_EQ(read_file(target / "sub" / ".dot" / "inner.txt"), "inner");
  EXPECT_TRUE(is_executable(target / "run.sh"));
  // A link is copied as the file it names.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target / "link.txt")));
  EXPECT_EQ(read_file(target / "link.txt"), "a");
}

// Each failure comes back as one string: the failing path, a colon, then the system's error text.
TEST_F(DaemonTest, CopyDirReturnsTheFirstError) {
  const fs::path source = temp.path() / "source", target = temp.path() / "target";
  write_file(source / "a.txt", "a");
  // The link points at a name that is never created, so following it fails wherever the test runs.
  fs::create_symlink(temp.path() / "gone", source / "dangling");

  auto copied = copy_dir(source, target);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), (source / "dangling").string() + ": No such file or directory");

  // With no source folder at all, the error names the source folder itself rather than any entry
  // in it.
  auto missing = copy_dir(temp.path() / "no-such-folder", target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (temp.path() / "no-such-folder").string() + ": No such file or directory");
}

// ---- prune_copies

TEST_F(DaemonTest, PruneKeepsTheNewestAndTheOneInUse) {
  // The five folders are 99 down to 95 seconds old, so 0.1.1 is the oldest and 0.1.5 the newest;
  // the dot-named half-made copy is far older than any of them.
  const fs::path parent = temp.path() / "versions";
  for (int i = 1; i <= 5; ++i) {
    fs::create_directories(parent / ("0.1." + std::to_string(i)) / "daemon");
    set_age(parent / ("0.1." + std::to_string(i)), std::chrono::seconds(100 - i));
  }
  fs::create_directories(parent / ".0.1.9-4242" / "daemon");
  set_age(parent / ".0.1.9-4242", std::chrono::hours(1000));

  // Keeping three keeps 0.1.5, 0.1.4 and 0.1.3; 0.1.1 is also kept because it is named as in use,
  // so only 0.1.2 goes, and the dot-named entry is left alone however old it is.
  prune_copies(parent, 3, parent / "0.1.1");

  EXPECT_THAT(names_in(parent), UnorderedElementsAre("0.1.5", "0.1.4", "0.1.3", "0.1.1", ".0.1.9-4242"));
}

// Ages from newest: notes.txt 10s, node-b 20s, node-a 30s, node-c 40s, so with two kept the plain
// file takes one of the two places.
TEST_F(DaemonTest, PruneCountsPlainFilesButNeverRemovesThem) {
  const fs::path parent = temp.path() / "runtime";
  fs::create_directories(parent / "node-a");
  fs::create_directories(parent / "node-b");
  fs::create_directories(parent / "node-c");
  write_file(parent / "notes.txt", "mine");
  set_age(parent / "node-a", std::chrono::seconds(30));
  set_age(parent / "node-b", std::chrono::seconds(20));
  set_age(parent / "node-c", std::chrono::seconds(40));
  set_age(parent / "notes.txt", std::chrono::seconds(10));

  prune_copies(parent, 2, parent / "node-b");

  // notes.txt and node-b are the newest two; node-a and node-c go, the file stays whatever its place.
  EXPECT_THAT(names_in(parent), UnorderedElementsAre("notes.txt", "node-b"));
  // Making the file the oldest and keeping none shows that neither its age nor the count removes a
  // plain file; node-b survives only as the one in use.
  set_age(parent / "notes.txt", std::chrono::seconds(500));
  prune_copies(parent, 0, parent / "node-b");
  EXPECT_THAT(names_in(parent), UnorderedElementsAre("notes.txt", "node-b"));
}

// Ages make 0.1.4 the newest; with one kept, 0.1.3 is the only folder that nothing protects.
TEST_F(DaemonTest, PruneLeavesCopiesThatRunningProcessesUse) {
  // An earlier version's daemon still runs from its copy (by its script argument), and an old runtime
  // copy is still some process's working folder.
  const fs::path parent = temp.path() / "versions";
  for (int i = 1; i <= 4; ++i) {
    fs::create_directories(parent / ("0.1." + std::to_string(i)) / "daemon");
    set_age(parent / ("0.1." + std::to_string(i)), std::chrono::seconds(100 - i));
  }
  // The script file must exist so its full path can be passed on; sh takes the argument after "sh"
  // as $0 and the script as $1, so the path shows in the child's command line.
  write_file(parent / "0.1.1" / "daemon" / "main.mjs", "");
  const std::string script = (parent / "0.1.1" / "daemon" / "main.mjs").string();
  const pid_t by_argument = ::fork();
  if (by_argument == 0) {
    ::execl("/bin/sh", "sh", "-c", "sleep 30; :", "sh", script.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const std::string folder = (parent / "0.1.2").string();
  const pid_t by_folder = ::fork();
  if (by_folder == 0) {
    // The child moves into the folder before exec, so the sh it becomes has that folder as its
    // working directory; _exit(127) keeps a failed chdir or exec from running the rest of the test
    // in the child.
    if (::chdir(folder.c_str()) == 0)
      ::execl("/bin/sh", "sh", "-c", "sleep 30; :", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Both children have taken their places once their command lines show sh.
  ASSERT_TRUE(testing::eventually([&] {
    // Right after fork a child still shows the test binary's command line, so waiting for "sh" and
    // the script path proves exec is done before pruning looks at /proc.
    return read_file("/proc/" + std::to_string(by_argument) + "/cmdline").find(script) != std::string::npos &&
           fs::read_symlink("/proc/" + std::to_string(by_folder) + "/cwd") == folder &&
           read_file("/proc/" + std::to_string(by_folder) + "/cmdline").starts_with("sh");
  }));

  // Pruning runs while both children still hold their copies.
  prune_copies(parent, 1, parent / "0.1.4");

  // The children are killed and reaped before the expectations so none outlives the test as a
  // zombie.
  for (pid_t child : {by_argument, by_folder}) {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  EXPECT_THAT(names_in(parent), UnorderedElementsAre("0.1.4", "0.1.2", "0.1.1"));
}

// A crash can leave a file short unless it reached the disk before its copy got its final name: every
// copied file is flushed before the rename that publishes the copy.
TEST_F(DaemonTest, CopiesReachTheDiskBeforeTheyArePublished) {
  // STRACE_PROGRAM and COPY_ONCE_PROGRAM are build-time strings; an empty STRACE_PROGRAM means no
  // strace was found.
  if (std::string_view(STRACE_PROGRAM).empty()) GTEST_SKIP() << "strace is not installed";
  const fs::path resources = temp.path() / "app";
  make_install(resources);
  const fs::path root = temp.path() / "copies";
  const fs::path trace = temp.path() / "trace";
  // LeakSanitizer cannot run under ptrace; the tests that copy in process check the copy for leaks.
  const std::string command =
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:detect_leaks=0\" " + std::string(STRACE_PROGRAM) +
      " -qq -f -y -e trace=fsync,rename,renameat,renameat2 -o " + trace.string() + " " + COPY_ONCE_PROGRAM +
      " " + resources.string() + " " + root.string() + " " + std::string(kTestVersion);
  // strace follows forks (-f), prints each descriptor's path (-y) and traces only flushes and
  // renames; std::system gives 0 only when the whole command exits with 0.
  ASSERT_EQ(std::system(command.c_str()), 0);

  // fsync(5</path>) = 0 and rename("from", "to") = 0, one per line.
  std::vector<std::string> flushed;
  // Each rename records how many flushes had been seen so far, so any flush with a smaller index
  // happened before that copy was published.
  std::map<std::string, std::size_t> published;  // final folder -> number of files flushed before
  std::istringstream lines(read_file(trace));
  for (std::string line; std::getline(lines, line);) {
    // With -y, "fsync(5</a/b/node>) = 0" carries the path between the angle brackets, giving
    // "/a/b/node".
    if (const auto at = line.find("fsync("); at != std::string::npos) {
      const auto open = line.find('<', at), close = line.find('>', open);
      flushed.push_back(line.substr(open + 1, close - open - 1));
    } else if (line.find("rename") != std::string::npos && line.find("= 0") != std::string::npos) {
      // The destination is the last quoted string on the line: for rename("/r/.t", "/r/t") = 0 the
      // last two quotes bound "/r/t"; only successful renames, ending "= 0", count.
      const auto last_quote = line.rfind('"'), first = line.rfind('"', last_quote - 1);
      const std::string to = line.substr(first + 1, last_quote - first - 1);
      published[to] = flushed.size();
    }
  }
  // The runtime folder is named from the VERSION file, the daemon copy from the version given to
  // the program.
  const fs::path runtime = root / "runtime" / "node-v20.11.1";
  const fs::path version = root / "versions" / kTestVersion;
  ASSERT_TRUE(published.contains(runtime.string())) << read_file(trace);
  ASSERT_TRUE(published.contains(version.string())) << read_file(trace);
  // Only flushes recorded before the target's rename are searched, matching by the file's path
  // under the copy, since the folder name differs before publishing.
  const auto flushed_before = [&](const fs::path& target, const std::string& file) {
    const std::vector<std::string> before(
        flushed.begin(), flushed.begin() + static_cast<std::ptrdiff_t>(published[target.string()]));
    // The file was flushed under its temporary folder's name, which ends like the final one.
    return std::any_of(before.begin(), before.end(),
                       [&](const std::string& path) { return path.ends_with("/" + file); });
  };
  // The runtime copy must have flushed its node binary before it was renamed into place.
  EXPECT_TRUE(flushed_before(runtime, "node"));
  // One file from each of the three copied folders stands for the daemon copy.
  for (const char* file : {"daemon/main.mjs", "web/index.html", "speech/voice.bin"})
    EXPECT_TRUE(flushed_before(version, file)) << file;
}

// An empty in-use path and a missing parent: pruning neither fails nor creates the folder.
TEST_F(DaemonTest, PruneOfAMissingFolderDoesNothing) {
  prune_copies(temp.path() / "nothing-here", 0, {});
  EXPECT_FALSE(fs::exists(temp.path() / "nothing-here"));
}

// ---- runtime copy

struct RuntimeCase {
  // Case name, used both for printing and as the test name.
  const char* name;
  // Contents of node/VERSION, or no VERSION file at all when empty.
  std::optional<std::string> version_file;
  // Whether the install carries node/LICENSE.
  bool license;
  // The folder under runtime that the copy is expected to land in.
  std::string folder;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.name; }

class RuntimeCopy : public DaemonTest, public ::testing::WithParamInterface<RuntimeCase> {};

// copy_runtime gives the path of the copied node binary, inside a folder named from the app's
// VERSION file.
TEST_P(RuntimeCopy, LandsInItsVersionFolder) {
  const auto& c = GetParam();
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources, c.version_file, c.license);

  const auto node = copy_runtime(resources, root);

  const fs::path target = root / "runtime" / c.folder;
  // ASSERT rather than EXPECT, because the lines below dereference node.
  ASSERT_EQ(node, target / "node");
  EXPECT_EQ(read_file(*node), "#!/bin/sh\necho node\n");
  EXPECT_TRUE(is_executable(*node));
  // The marker comes last, and says what the copy holds.
  if (c.license)
    EXPECT_THAT(names_in(target), UnorderedElementsAre("node", "LICENSE", ".ombrin-copy"));
  else
    EXPECT_THAT(names_in(target), UnorderedElementsAre("node", ".ombrin-copy"));
  // Only the final folder is left under runtime; no temporary folder stays behind.
  EXPECT_THAT(names_in(root / "runtime"), UnorderedElementsAre(c.folder));
}

// Leading space and trailing newline are trimmed ("node-v20.11.1"); a missing VERSION or one that
// is not valid text gives "node-unknown"; without LICENSE the copy simply lacks it. The last
// argument names each instantiation after its case.
INSTANTIATE_TEST_SUITE_P(Cases, RuntimeCopy,
                         ::testing::Values(RuntimeCase{"TrimmedVersion", " v20.11.1\n", true,
                                                       "node-v20.11.1"},
                                           RuntimeCase{"NoVersionFile", std::nullopt, true, "node-unknown"},
                                           RuntimeCase{"VersionNotText", "v20\xff", true, "node-unknown"},
                                           RuntimeCase{"NoLicense", "v22.0.0", false, "node-v22.0.0"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// With no node binary there is nothing to copy, and the runtime folder is not even created.
TEST_F(DaemonTest, RuntimeWithoutNodeIsNone) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  fs::remove(resources / "node" / "node");
  EXPECT_EQ(copy_runtime(resources, root), std::nullopt);
  EXPECT_FALSE(fs::exists(root / "runtime"));
}

// After the first copy, three older folders are 3h, 2h and 1h old, and the copy itself is set 48h
// old so that it would be the oldest without a refresh.
TEST_F(DaemonTest, RuntimeAlreadyCopiedIsRefreshedAndPruned) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  const fs::path target = root / "runtime" / "node-v20.11.1";
  ASSERT_EQ(copy_runtime(resources, root), target / "node");
  const auto copied_at = fs::last_write_time(target / "node");
  for (const char* old : {"node-v18.0.0", "node-v19.0.0", "node-v16.0.0"})
    fs::create_directories(root / "runtime" / old);
  set_age(root / "runtime" / "node-v16.0.0", std::chrono::hours(3));
  set_age(root / "runtime" / "node-v18.0.0", std::chrono::hours(2));
  set_age(root / "runtime" / "node-v19.0.0", std::chrono::hours(1));
  set_age(target, std::chrono::hours(48));

  // A whole copy is found, so the same path comes back without copying again.
  EXPECT_EQ(copy_runtime(resources, root), target / "node");

  // Not copied again.
  EXPECT_EQ(fs::last_write_time(target / "node"), copied_at);
  // The existing copy's folder time is brought to now, which makes it the newest; keeping the
  // newest two then leaves it and node-v19.0.0 (1h), and v18 and v16 go.
  EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(target), std::chrono::minutes(1));
  EXPECT_THAT(names_in(root / "runtime"), UnorderedElementsAre("node-v20.11.1", "node-v19.0.0"));
}

// A plain file where the runtime folder belongs makes creating the temporary folder under it fail
// with "Not a directory".
TEST_F(DaemonTest, FailedRuntimeCopyRunsNodeFromTheApp) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  write_file(root / "runtime", "a file where the folder belongs");

  ::testing::internal::CaptureStderr();
  const auto node = copy_runtime(resources, root);
  const std::string err = ::testing::internal::GetCapturedStderr();

  // On failure Node.js runs from inside the app and a single line on stderr gives the reason.
  EXPECT_EQ(node, resources / "node" / "node");
  // The temporary folder is named ".", the final folder name, "-" and the copying process's id.
  const std::string temp_name = ".node-v20.11.1-" + std::to_string(getpid());
  EXPECT_EQ(err, "Could not copy Node out of the app, so it runs from inside it: " +
                     (root / "runtime" / temp_name / "node").string() + ": Not a directory\n");
}

// ---- daemon copy

TEST_F(DaemonTest, DaemonCopyTakesTheThreeFolders) {
  // The daemon copy lands in versions/<version> and is returned as an InstalledRoot.
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);

  const DaemonRoot result = copy_daemon(resources, kTestVersion, root);

  const fs::path target = root / "versions" / std::string(kTestVersion);
  ASSERT_TRUE(std::holds_alternative<InstalledRoot>(result));
  EXPECT_EQ(std::get<InstalledRoot>(result).path, target);
  // The copy holds the daemon, web and speech folders plus its marker; node is not among them,
  // since the runtime is copied on its own.
  EXPECT_THAT(names_in(target), UnorderedElementsAre("daemon", "web", "speech", ".ombrin-copy"));
  EXPECT_EQ(read_file(target / "web" / ".well-known" / "note"), "dot folders travel too");
  EXPECT_EQ(read_file(target / "speech" / "voice.bin"), std::string("\0\1\2", 3));
  EXPECT_THAT(names_in(root / "versions"), UnorderedElementsAre(std::string(kTestVersion)));
}

TEST_F(DaemonTest, DaemonCopyOfANewVersionKeepsTheNewestThree) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  for (int i = 1; i <= 5; ++i) {
    const fs::path old = root / "versions" / ("0.1." + std::to_string(i));
    write_file(old / "daemon" / "main.mjs", "");
    set_age(old, std::chrono::hours(10 - i));
  }
  // Half-made copies: one of a process that still runs (this one, for another version), one of a process
  // that has ended.
  const std::string running = ".0.1.3-" + std::to_string(getpid());
  // Both half-made folders are 100h old, so age alone would remove both; which one survives shows
  // that liveness of the process in the name decides for them.
  const std::string ended = ".0.1.2-" + std::to_string(ended_process());
  for (const auto& name : {running, ended}) {
    fs::create_directories(root / "versions" / name);
    set_age(root / "versions" / name, std::chrono::hours(100));
  }

  (void)copy_daemon(resources, kTestVersion, root);

  EXPECT_THAT(names_in(root / "versions"),
              UnorderedElementsAre(std::string(kTestVersion), "0.1.5", "0.1.4", running));
}

// The first call makes the copy; the second must find it whole and only refresh it.
TEST_F(DaemonTest, SecondStartOfTheSameVersionOnlyRefreshes) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  const fs::path target = root / "versions" / std::string(kTestVersion);
  (void)copy_daemon(resources, kTestVersion, root);
  const auto copied_at = fs::last_write_time(target / "daemon" / "main.mjs");
  // The folder is made a day old so that the refresh below is visible in its time.
  set_age(target, std::chrono::hours(24));

  const DaemonRoot result = copy_daemon(resources, kTestVersion, root);

  EXPECT_EQ(std::get<InstalledRoot>(result).path, target);
  // Same write time on a copied file means it was not copied again.
  EXPECT_EQ(fs::last_write_time(target / "daemon" / "main.mjs"), copied_at);
  EXPECT_LT(fs::file_time_type::clock::now() - fs::last_write_time(target), std::chrono::minutes(1));
}

// A copy is trusted only when its marker, written after its last byte reached the disk, still tells the
// truth of it; anything else is copied again.
TEST_F(DaemonTest, ACopyThatIsNotWholeIsMadeAgain) {
  // Each case damages a fresh copy (or the app) in one way; captureless lambdas convert to the
  // plain function pointer.
  struct Case {
    const char* name;
    void (*spoil)(const fs::path& copy, const fs::path& resources);
  };
  const Case cases[] = {
      {"no marker (a copy of an earlier version, or cut short)",
       [](const fs::path& copy, const fs::path&) { fs::remove(copy / ".ombrin-copy"); }},
      {"a file cut short", [](const fs::path& copy, const fs::path&) { fs::resize_file(copy / "node", 4); }},
      {"a file zeroed in place",
       [](const fs::path& copy, const fs::path&) {
         // The zeroed file keeps its size, so only its contents and time give it away.
         const auto size = fs::file_size(copy / "node");
         std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later write time than the marker's
         write_file(copy / "node", std::string(size, '\0'));
       }},
      {"a file gone", [](const fs::path& copy, const fs::path&) { fs::remove(copy / "LICENSE"); }},
      {"a marker that is not one",
       [](const fs::path& copy, const fs::path&) { write_file(copy / ".ombrin-copy", "garbage\n"); }},
      {"another runtime in the app",
       [](const fs::path&, const fs::path& resources) {
         // This one changes the app rather than the copy, so the copy no longer matches its
         // source.
         write_file(resources / "node" / "node", "#!/bin/sh\necho another node\n");
       }},
  };
  // Every case starts from a fresh install and an empty copy root; the error_code keeps removal of
  // a missing folder from throwing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::remove_all(resources, ignored);
    make_install(resources);
    const auto node = copy_runtime(resources, root);
    ASSERT_TRUE(node);
    c.spoil(node->parent_path(), resources);

    // The same path comes back, and the contents below show it was copied again from the app as it
    // now is.
    EXPECT_EQ(copy_runtime(resources, root), node);

    EXPECT_EQ(read_file(*node), read_file(resources / "node" / "node"));
    EXPECT_EQ(read_file(node->parent_path() / "LICENSE"), "MIT");
  }
}

// A 64 KiB tmpfs gives a disk that fills for sure; mounting needs root, so other users skip.
TEST_F(DaemonTest, AFullDiskIsSaidAsTheSystemSaysIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "a small file system needs root to mount";
  const fs::path small = temp.path() / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "no tmpfs here";
  const fs::path resources = temp.path() / "app";
  make_install(resources);
  // A 256 KiB node binary cannot fit in 64 KiB.
  write_file(resources / "node" / "node", std::string(256 * 1024, 'n'));

  ::testing::internal::CaptureStderr();
  const auto node = copy_runtime(resources, small / "copies");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The listing is taken before unmounting, because afterwards the path shows the empty mount
  // point below.
  const auto left = names_in(small / "copies" / "runtime");
  ::umount(small.c_str());

  // The copy failed, so Node.js runs from the app, and the error ends with the system's own words.
  EXPECT_EQ(node, resources / "node" / "node");
  EXPECT_TRUE(err.ends_with(": No space left on device\n")) << err;
  // Nothing half made stays to fill the disk further.
  EXPECT_THAT(left, ::testing::IsEmpty());
}

// Five earlier copies exist, so a prune after a successful copy would remove some of them.
TEST_F(DaemonTest, FailedWebCopyRunsFromTheApp) {
  const fs::path resources = temp.path() / "app", root = temp.path() / "copies";
  make_install(resources);
  // A link to nothing cannot be copied, whoever runs the test.
  fs::create_symlink(temp.path() / "gone", resources / "web" / "broken");
  for (int i = 1; i <= 5; ++i)
    write_file(root / "versions" / ("0.1." + std::to_string(i)) / "daemon" / "main.mjs", "");

  ::testing::internal::CaptureStderr();
  // One broken link inside web fails the whole daemon copy.
  const DaemonRoot result = copy_daemon(resources, kTestVersion, root);
  const std::string err = ::testing::internal::GetCapturedStderr();

  // The message names the folder that failed ("web") before the path-and-reason error from copying
  // it.
  EXPECT_EQ(err, "Could not copy the daemon out of the app, so it runs from inside it: web: " +
                     (resources / "web" / "broken").string() + ": No such file or directory\n");
  ASSERT_TRUE(std::holds_alternative<InstalledRoot>(result));
  // Falling back, the root is the app's resource folder itself, still as an InstalledRoot.
  EXPECT_EQ(std::get<InstalledRoot>(result).path, resources);
  // The partial copy went and nothing was pruned.
  EXPECT_EQ(names_in(root / "versions").size(), 5u);
}

// ---- where the daemon comes from

// The application's executable, where it lies, and what its install folder carries.
enum class Executable { kUnknown, kInCheckout, kInInstall };

// One row of the source-choice table: what the environment looks like, then what prepare_daemon
// should pick.
struct PrepareCase {
  const char* name;
  bool repo_variable;  // the user named another checkout
  // Which executable the application reports, if any.
  Executable executable;
  bool main_script;  // the install carries daemon/main.mjs
  bool runtime;      // the install carries node/node
  // Expected: which root, and whether Node.js comes from the runtime copy.
  enum { kVariableRepo, kCheckout, kCopy } root;
  // Whether the expected node path is the runtime copy; false means the bare name.
  bool copied_node;
};

void PrintTo(const PrepareCase& c, std::ostream* os) { *os << c.name; }

class Prepare : public DaemonTest, public ::testing::WithParamInterface<PrepareCase> {};

// A checkout and an install both exist, each with its own ombrin executable, so only the inputs
// below decide between them.
TEST_P(Prepare, ChoosesTheSourceAndCopiesOnlyAnInstall) {
  const auto& c = GetParam();
  const fs::path checkout = temp.path() / "checkout", resources = temp.path() / "app";
  write_file(checkout / "build" / "ombrin", "");
  make_install(resources);
  write_file(resources / "ombrin", "");
  if (!c.main_script) fs::remove(resources / "daemon" / "main.mjs");
  if (!c.runtime) fs::remove_all(resources / "node");
  // local_data comes from the fixture; copies go under its quorvane folder.
  const fs::path copies = local_data / "quorvane";
  // By default no repository is named by the user, and the recorded checkout is the one built
  // from.
  DaemonSources sources{.repo = std::nullopt, .build_checkout = checkout, .copy_root = copies};
  if (c.repo_variable) sources.repo = "/src/quorvane";
  std::optional<fs::path> executable;
  if (c.executable == Executable::kInCheckout) executable = checkout / "build" / "ombrin";
  if (c.executable == Executable::kInInstall) executable = resources / "ombrin";

  const DaemonLocation location = prepare_daemon(executable, sources, kTestVersion);

  // Unless a case says otherwise, the daemon comes from the recorded checkout and Node.js runs by
  // its bare name.
  DaemonLocation expected{RepoRoot{checkout}, std::nullopt, std::string(kTestVersion)};
  if (c.root == PrepareCase::kVariableRepo) expected.root = RepoRoot{"/src/quorvane"};
  if (c.root == PrepareCase::kCopy)
    expected.root = InstalledRoot{copies / "versions" / std::string(kTestVersion)};
  if (c.copied_node) expected.node = copies / "runtime" / "node-v20.11.1" / "node";
  EXPECT_EQ(location, expected);
  // The copy root is created only when an install is copied; a checkout is used where it lies.
  EXPECT_EQ(fs::exists(copies), c.root == PrepareCase::kCopy);
  // From an install's folder, prepare_daemon hands over to prepare_from_install: called directly, it agrees.
  if (c.executable == Executable::kInInstall && !c.repo_variable) {
    EXPECT_EQ(prepare_from_install(resources, sources, kTestVersion), expected);
  }
}

// A named repository wins even over an install; a checkout or unknown executable uses the recorded
// checkout; an install lacking main.mjs also falls back to it; an install is copied, with its
// runtime when node/node exists and with the bare name otherwise.
INSTANTIATE_TEST_SUITE_P(
    Cases, Prepare,
    ::testing::Values(PrepareCase{"QuorvaneRepoIsTakenAsIs", true, Executable::kInInstall, true, true,
                                  PrepareCase::kVariableRepo, false},
                      PrepareCase{"DevelopmentRunUsesTheRecordedCheckout", false, Executable::kInCheckout,
                                  true, true, PrepareCase::kCheckout, false},
                      PrepareCase{"UnknownExecutableUsesTheRecordedCheckout", false, Executable::kUnknown,
                                  true, true, PrepareCase::kCheckout, false},
                      PrepareCase{"ResourcesWithoutTheMainScriptSelectTheCheckout", false,
                                  Executable::kInInstall, false, true, PrepareCase::kCheckout, false},
                      PrepareCase{"InstallIsCopiedWithItsRuntime", false, Executable::kInInstall, true, true,
                                  PrepareCase::kCopy, true},
                      PrepareCase{"InstallWithoutNodeRunsTheBareName", false, Executable::kInInstall, true,
                                  false, PrepareCase::kCopy, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ombrin
