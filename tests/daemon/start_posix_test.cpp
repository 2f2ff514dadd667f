// Launches real child processes: the recorder fixture standing in for Node.js, and Node.js itself.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <thread>

#include "daemon/launch.h"
#include "daemon/script.h"
#include "daemon_sandbox.h"

namespace ombrin {
namespace {

using testing::DaemonTest;
using ::testing::ElementsAre;
using testing::eventually;
using testing::kTestVersion;
using testing::read_file;
using ::testing::StartsWith;
using testing::write_file;
namespace fs = std::filesystem;

// A compile-time path to the recorder, a program that writes what it saw at its start to the file
// named by OMBRIN_RECORD and then exits.
const fs::path kRecorder = RECORD_LAUNCH_PROGRAM;

// What the recorder wrote down about its start.
struct Record {
  std::vector<std::string> args;
  std::string cwd;
  pid_t pid = 0, ppid = 0;
  bool session_leader = false;
  std::vector<int> fds;
  // Maps a descriptor number to what it names, e.g. 0 to /dev/null and 1 and 2 to the log file.
  std::map<int, std::string> targets;
  std::map<std::string, std::string> env;
};

// Reads one name=value pair per line, split at the first '='; lines with no '=' are skipped,
// unknown names are ignored, and std::stoi throws if a numeric field is not a number.
Record parse_record(const std::string& text) {
  Record record;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    if (name == "arg") record.args.push_back(value);
    if (name == "cwd") record.cwd = value;
    if (name == "pid") record.pid = std::stoi(value);
    if (name == "ppid") record.ppid = std::stoi(value);
    if (name == "session_leader") record.session_leader = value == "1";
    if (name == "fd") record.fds.push_back(std::stoi(value));
    // The descriptor number follows the six letters of "target", so "target2=/tmp/x" sets
    // targets[2] to "/tmp/x".
    if (name.starts_with("target")) record.targets[std::stoi(name.substr(6))] = value;
    if (name == "env") {
      const auto inner = value.find('=');
      // The value is itself NAME=VALUE and is split at its own first '='; a name seen twice keeps
      // its last value.
      record.env[value.substr(0, inner)] = value.substr(inner + 1);
    }
  }
  return record;
}

// Each test gets a recorder pointed at record_file, no exit-code override (so the recorder exits
// 0), a narrow PATH, and the two scripts launch_daemon and daemon_command look for in the
// installed copy.
class StartTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    env.set("OMBRIN_RECORD", record_file.string());
    env.unset("OMBRIN_RECORD_EXIT");
    // A fixed PATH keeps the search independent of the machine; the daemon's PATH is then expected
    // to start with the profile's tool folder ahead of it.
    env.set("PATH", "/usr/bin:/bin");
    write_file(installed / "daemon" / "main.mjs", "// main\n");
    write_file(installed / "daemon" / "stop.mjs", "// stop\n");
  }

  // Uses EXPECT rather than ASSERT, so a child that never writes still lets the function go on to
  // read and parse the file.
  Record wait_for_record() {
    EXPECT_TRUE(eventually([&] { return fs::exists(record_file); })) << "the child never wrote its record";
    return parse_record(read_file(record_file));
  }

  // An installed copy whose program is the recorder, so nothing of Node.js is needed to see how
  // the daemon is started.
  DaemonLocation recorder_location() const {
    return DaemonLocation{InstalledRoot{installed}, kRecorder, std::string(kTestVersion)};
  }

  fs::path installed = temp.path() / "copy";
  fs::path record_file = temp.path() / "record.txt";
};

TEST_F(StartTest, DaemonRunsApartWithItsOutputInTheLog) {
  // Earlier text in the log shows the launch appends to it rather than truncating it.
  write_file(home / "daemon.log", "earlier run\n");
  // Opened without close-on-exec, as a careless library might: it must still not reach the daemon.
  const int stray = ::open((temp.path() / "stray").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(stray, 0);

  // The stray descriptor is closed only after the launch, so it is open while the child is
  // created; the record's fds of exactly 0, 1 and 2 show it did not get through.
  auto launched = launch_daemon(recorder_location(), site(), scripts());
  ::close(stray);
  ASSERT_TRUE(launched);

  const Record record = wait_for_record();
  EXPECT_THAT(record.args, ElementsAre((installed / "daemon" / "main.mjs").string()));
  EXPECT_EQ(record.cwd, profile.string());
  // The daemon starts in a session of its own, unlike the captured run below.
  EXPECT_TRUE(record.session_leader);
  EXPECT_THAT(record.fds, ElementsAre(0, 1, 2));
  EXPECT_EQ(record.targets.at(0), "/dev/null");
  EXPECT_EQ(record.targets.at(1), (home / "daemon.log").string());
  EXPECT_EQ(record.targets.at(2), (home / "daemon.log").string());
  EXPECT_EQ(record.env.at("QUORVANE_VERSION"), kTestVersion);
  EXPECT_EQ(record.env.at("QUORVANE_HOME"), home.string());
  EXPECT_EQ(record.env.at("QUORVANE_PORT"), std::to_string(port));
  // The profile's tool folder is put in front of the PATH set in SetUp, joined with ':'.
  EXPECT_THAT(record.env.at("PATH"), StartsWith((profile / ".local/bin").string() + ":"));
  // The recorder prints "out line" and "err line"; both land after the earlier text, in that
  // order, since stdout and stderr share the log.
  EXPECT_TRUE(eventually([&] {
    return read_file(home / "daemon.log") == "earlier run\nout line\nerr line\n";
  })) << read_file(home / "daemon.log");
  // Our own child, so we learn how it ended.
  EXPECT_EQ(record.ppid, ::getpid());
  // The id of the launched handle is the child's own pid, and with the parent check above it shows
  // no intermediate process sits between.
  EXPECT_EQ(record.pid, (*launched)->id());
  EXPECT_TRUE(eventually([&] { return (*launched)->ended().has_value(); }));
  // Exit code 0 because SetUp cleared OMBRIN_RECORD_EXIT.
  EXPECT_EQ((*launched)->ended(), (ChildExit{.signalled = false, .code = 0}));
}

// An exit with code 3 and a SIGKILL are told apart by signalled; when signalled, code holds the
// signal number.
TEST_F(StartTest, HowTheDaemonEndedIsKnownAndAWaitEndsWithIt) {
  struct Case {
    const char* name;
    const char* exit_status;
    bool kill;
    ChildExit ended;
  };
  for (const Case& c : {Case{"an error", "3", false, {.signalled = false, .code = 3}},
                        Case{"a signal", "0", true, {.signalled = true, .code = SIGKILL}}}) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // The error code swallows the failure when no record exists yet.
    fs::remove(record_file, ignored);
    env.set("OMBRIN_RECORD_EXIT", c.exit_status);
    // A recorder that waits to be killed: a sleep that the shell replaces.
    const fs::path program = temp.path() / "node";
    // exec replaces the shell with sleep under the same pid, so the SIGKILL sent to the launched
    // id reaches the process that would otherwise run for 60 seconds.
    write_file(program, c.kill ? "#!/bin/sh\nexec sleep 60\n" : "#!/bin/sh\nexit 3\n");
    // Read, write and execute for the owner alone, enough for the script to be run.
    fs::permissions(program, fs::perms::owner_all);
    auto launched = launch_daemon(DaemonLocation{InstalledRoot{installed}, program, ""}, site(), scripts());
    ASSERT_TRUE(launched);
    if (c.kill) ::kill(static_cast<pid_t>((*launched)->id()), SIGKILL);
    Waiter waiter;
    const auto before = std::chrono::steady_clock::now();
    // The 30-second limit against the 20-second bound below shows the wait ended because the child
    // did, not because the time ran out.
    waiter.wait(launched->get(), std::chrono::seconds(30));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    EXPECT_EQ((*launched)->ended(), c.ended);
  }
}

// With no child given, only wake can end the wait; the other thread calls it after 50
// milliseconds.
TEST(Waiter, AWakeFromAnotherThreadEndsTheWait) {
  Waiter waiter;
  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    waiter.wake();
  });
  const auto before = std::chrono::steady_clock::now();
  waiter.wait(nullptr, std::chrono::seconds(30));
  // Joined before checking, so the thread never outlives the waiter it refers to.
  waker.join();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
}

TEST_F(StartTest, DaemonHomeAndLogAreCreatedOwnerOnly) {
  // Three levels that do not exist yet; launch_daemon has to create every one of them before
  // opening the log.
  home = temp.path() / "deep" / "er" / "home";
  ASSERT_TRUE(launch_daemon(recorder_location(), site(), scripts()));
  (void)wait_for_record();
  struct stat info {};
  ASSERT_EQ(::stat((temp.path() / "deep/er/home").c_str(), &info), 0);
  // The mask drops the file-type bits, leaving only the permission bits, e.g. 040700 becomes 0700.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((temp.path() / "deep/er/home/daemon.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StartTest, DaemonHomeThatExistsKeepsItsMode) {
  const fs::path shared = temp.path() / "shared-home";
  fs::create_directories(shared);
  // A home that already exists with group access must keep 0750 afterwards: the owner-only mode
  // applies only to what the launcher creates.
  fs::permissions(shared, fs::perms(0750));
  home = shared;
  ASSERT_TRUE(launch_daemon(recorder_location(), site(), scripts()));
  (void)wait_for_record();
  EXPECT_EQ(fs::status(shared).permissions(), fs::perms(0750));
}

// With no program given, node is searched by name; a link in profile/.local/bin to the recorder is
// found before any node in /usr/bin or /bin, and the empty version reaches the child as "unknown".
TEST_F(StartTest, BareNodeIsFoundInTheToolFoldersFirst) {
  fs::create_directories(profile / ".local" / "bin");
  fs::create_symlink(kRecorder, profile / ".local" / "bin" / "node");
  ASSERT_TRUE(launch_daemon(DaemonLocation{InstalledRoot{installed}, std::nullopt, ""}, site(), scripts()));
  const Record record = wait_for_record();
  EXPECT_EQ(record.env.at("QUORVANE_VERSION"), "unknown");
}

TEST_F(StartTest, FailuresGiveTheirMessages) {
  write_file(temp.path() / "plain-file", "");
  write_file(temp.path() / "not-executable", "#!/bin/sh\n");
  fs::permissions(temp.path() / "not-executable", fs::perms::owner_read | fs::perms::owner_write);

  using Kind = DaemonProblem::Kind;
  {
    // A home under a regular file cannot be made; the problem carries the home path and the
    // system's message for that error.
    const DaemonSite unmakeable{.port = port, .home = temp.path() / "plain-file" / "home"};
    auto started = launch_daemon(recorder_location(), unmakeable, scripts());
    ASSERT_FALSE(started);
    EXPECT_EQ(
        started.error(),
        (DaemonProblem{.kind = Kind::home_not_made, .path = unmakeable.home, .text = "Not a directory"}));
  }
  {
    // A missing main script gives its path and no text; it is written back afterwards so the later
    // blocks get past this check.
    fs::remove(installed / "daemon" / "main.mjs");
    auto started = launch_daemon(recorder_location(), site(), scripts());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              (DaemonProblem{.kind = Kind::script_missing, .path = installed / "daemon" / "main.mjs"}));
    write_file(installed / "daemon" / "main.mjs", "");
  }
  {
    // A directory where the log file should be makes opening the log fail; it is removed so the
    // next cases can open the log.
    fs::create_directories(home / "daemon.log");
    auto started = launch_daemon(recorder_location(), site(), scripts());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), (DaemonProblem{.kind = Kind::log_not_opened, .text = "Is a directory"}));
    fs::remove(home / "daemon.log");
  }
  // A missing program and one without execute permission both fail as not_started, each with the
  // system's message.
  for (const auto& [program, text] : {std::pair{temp.path() / "missing-node", "No such file or directory"},
                                      std::pair{temp.path() / "not-executable", "Permission denied"}}) {
    auto started = launch_daemon(DaemonLocation{InstalledRoot{installed}, program, ""}, site(), scripts());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), (DaemonProblem{.kind = Kind::not_started, .text = text}));
  }
}

// The stop script run with the recorder exiting 3: both outputs are captured apart, and
// wait_status is the raw waitpid status read with WIFEXITED and WEXITSTATUS.
TEST_F(StartTest, CapturedRunKeepsBothOutputsAndTheStatus) {
  env.set("OMBRIN_RECORD_EXIT", "3");
  auto command = daemon_command(recorder_location(), site(), scripts(), Script::stop);
  ASSERT_TRUE(command);

  auto run = run_captured(*command);

  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->succeeded());
  EXPECT_TRUE(WIFEXITED(run->wait_status));
  EXPECT_EQ(WEXITSTATUS(run->wait_status), 3);
  EXPECT_EQ(run->out, "out line\n");
  EXPECT_EQ(run->err, "err line\n");
  const Record record = parse_record(read_file(record_file));
  // A captured run stays in the caller's session, unlike launch_daemon.
  EXPECT_FALSE(record.session_leader);
  EXPECT_THAT(record.fds, ElementsAre(0, 1, 2));
  EXPECT_EQ(record.targets.at(0), "/dev/null");
}

// Skipped where no Node.js is found; a checkout location runs the TypeScript source under
// packages/daemon/src rather than a script of an installed copy.
TEST_F(StartTest, CheckoutScriptsRunWithNodeFromTheCheckoutRoot) {
  const auto node = testing::system_node();
  if (!node) GTEST_SKIP() << "no Node.js on this machine";
  const fs::path repo = temp.path() / "checkout";
  // Plain JavaScript, so any Node.js runs it whatever it makes of ".ts".
  write_file(repo / "packages/daemon/src/stop.ts",
             "console.log(JSON.stringify([process.cwd(), process.env.QUORVANE_VERSION ?? null, "
             "process.argv.slice(2)]));\n");
  // With the variable gone from the test's environment, the expected null shows the checkout
  // command sets no version even though the location carries kTestVersion; the empty array shows
  // no extra arguments.
  env.unset("QUORVANE_VERSION");
  auto command = daemon_command(DaemonLocation{RepoRoot{repo}, *node, std::string(kTestVersion)}, site(),
                                scripts(), Script::stop);
  ASSERT_TRUE(command);

  auto run = run_captured(*command);

  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->succeeded()) << run->err;
  // The first element is process.cwd(), so the run starts in the checkout root; the expected JSON
  // assumes the temporary path has no characters that JSON escapes.
  EXPECT_EQ(run->out, "[\"" + repo.string() + "\",null,[]]\n");
}

}  // namespace
}  // namespace ombrin
