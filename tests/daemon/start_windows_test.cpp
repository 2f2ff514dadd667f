// Launches real Windows processes: the recorder fixture standing in for node.exe.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <map>
#include <sstream>

#include "base/windows_text.h"
#include "daemon/launch.h"
#include "daemon/log.h"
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

// The recorder's Windows build, standing in for node.exe.
const fs::path kRecorder = RECORD_LAUNCH_PROGRAM;

// What the recorder wrote down about its start.
struct Record {
  std::vector<std::string> args;
  // The three kinds are the recorder's words for the standard handles, e.g. "char", "pipe" or text
  // starting with "file"; probe_inherited is "0" when the probed handle was not usable in the
  // child.
  std::string command_line, cwd, stdin_kind, stdout_kind, stderr_kind, probe_inherited;
  std::vector<std::string> env;  // in the block's order
  // Returns the value of the first entry whose name matches exactly and case-sensitively and is
  // followed by '='; for "PATH", "PATHEXT=.EXE" is passed over and "PATH=C:\x" gives "C:\x", while
  // "Path=" does not match.
  [[nodiscard]] std::optional<std::string> variable(const std::string& name) const {
    for (const auto& entry : env)
      if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
        return entry.substr(name.size() + 1);
    return std::nullopt;
  }
};

// Same line format as the POSIX recorder, but env entries are kept whole and in order so
// duplicates stay visible.
Record parse_record(const std::string& text) {
  Record record;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals), value = line.substr(equals + 1);
    if (name == "arg") record.args.push_back(value);
    if (name == "command_line") record.command_line = value;
    if (name == "cwd") record.cwd = value;
    if (name == "stdin") record.stdin_kind = value;
    if (name == "stdout") record.stdout_kind = value;
    if (name == "stderr") record.stderr_kind = value;
    if (name == "probe_inherited") record.probe_inherited = value;
    if (name == "env") record.env.push_back(value);
  }
  return record;
}

// Folders compared as the system names them, whatever the case and separators.
std::string folder_key(const std::string& path) {
  std::string key = path_utf8(fs::path(utf8_path(path)).lexically_normal());
  while (key.size() > 3 && (key.back() == '\\' || key.back() == '/')) key.pop_back();
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return key;
}

class StartTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    env.set("OMBRIN_RECORD", path_utf8(record_file));
    env.unset("OMBRIN_RECORD_EXIT");
    env.unset("OMBRIN_RECORD_PROBE");
    // The expected working folder and PATH below are built from profile, which the child sees
    // through USERPROFILE.
    env.set("USERPROFILE", path_utf8(profile));
    write_file(installed / "daemon" / "main.mjs", "// main\n");
    write_file(installed / "daemon" / "stop.mjs", "// stop\n");
  }

  Record wait_for_record() {
    EXPECT_TRUE(eventually([&] { return fs::exists(record_file); })) << "the child never wrote its record";
    return parse_record(read_file(record_file));
  }

  DaemonLocation recorder_location() const {
    return DaemonLocation{InstalledRoot{installed}, kRecorder, std::string(kTestVersion)};
  }

  fs::path installed = temp.path() / "copy";
  fs::path record_file = temp.path() / "record.txt";
};

TEST_F(StartTest, DaemonRunsApartWithItsOutputInTheLogAndNoOtherHandle) {
  write_file(home / "daemon.log", "earlier run\n");
  // An inheritable handle of ours, as a careless library might leave one: it must not reach the daemon.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // A manual-reset event made inheritable through the attributes above, so only the launcher can
  // keep it from the child.
  const HANDLE stray = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(stray, nullptr);
  // The handle's number goes to the recorder, which checks whether that number names a handle in
  // its own process.
  env.set("OMBRIN_RECORD_PROBE", std::to_string(reinterpret_cast<std::uintptr_t>(stray)));
  // One entry is quoted and holds a semicolon; it must reach the child exactly as written.
  env.set("PATH", "C:\\Windows\\system32;\"C:\\odd;folder\"");

  auto launched = launch_daemon(recorder_location(), site(), scripts());
  ASSERT_TRUE(launched);

  const Record record = wait_for_record();
  // Closed only once the child has reported, so the handle exists for the whole launch.
  CloseHandle(stray);
  EXPECT_THAT(record.args, ElementsAre(path_utf8(installed / "daemon" / "main.mjs")));
  // Compared as folder keys because the system may report a different case or separators.
  EXPECT_EQ(folder_key(record.cwd), folder_key(path_utf8(profile)));
  EXPECT_EQ(record.stdin_kind, "char");
  EXPECT_THAT(record.stdout_kind, StartsWith("file"));
  EXPECT_EQ(record.stdout_kind, record.stderr_kind);
  EXPECT_EQ(record.probe_inherited, "0");
  EXPECT_EQ(record.variable("QUORVANE_VERSION"), kTestVersion);
  EXPECT_EQ(record.variable("QUORVANE_HOME"), path_utf8(home));
  EXPECT_EQ(record.variable("QUORVANE_PORT"), std::to_string(port));
  const std::string tools = path_utf8(profile / ".local" / "bin");
  // The three tool folders come first, in this order, then the inherited PATH unchanged.
  EXPECT_EQ(record.variable("PATH"), tools + ";" + path_utf8(profile / ".bun" / "bin") + ";" +
                                         path_utf8(profile / ".cargo" / "bin") +
                                         ";C:\\Windows\\system32;\"C:\\odd;folder\"");
  EXPECT_TRUE(eventually([&] {
    return read_file(home / "daemon.log") == "earlier run\nout line\nerr line\n";
  })) << read_file(home / "daemon.log");
  // The handle is kept: how the daemon ended is known.
  EXPECT_TRUE(eventually([&] { return (*launched)->ended().has_value(); }));
  EXPECT_EQ((*launched)->ended(), (ChildExit{.signalled = false, .code = 0}));
}

// The block's order is checked by EnvironmentBlock's cases; the system may add variables of its own.
TEST_F(StartTest, EachVariableIsGivenOnceWhateverItsCase) {
  // Windows names are case-insensitive, so this changes the test's one PATH variable; the block
  // must still hold a single PATH however the launcher writes the name.
  env.set("Path", "C:\\Windows");
  ASSERT_TRUE(launch_daemon(recorder_location(), site(), scripts()));
  const Record record = wait_for_record();
  std::vector<std::string> names;
  // The search for '=' starts at 1 so that names beginning with '=', as per-drive entries do, keep
  // their leading character.
  for (const auto& entry : record.env) names.push_back(entry.substr(0, entry.find('=', 1)));
  auto upper = names;
  for (auto& name : upper)
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(std::count(upper.begin(), upper.end(), "PATH"), 1) << ::testing::PrintToString(names);
}

TEST_F(StartTest, BareNodeIsFoundAsNodeExeInTheToolFoldersFirst) {
  fs::create_directories(profile / ".local" / "bin");
  // A copy rather than a link, found under the .exe name although the program is asked for as
  // node.
  fs::copy_file(kRecorder, profile / ".local" / "bin" / "node.exe");
  ASSERT_TRUE(launch_daemon(DaemonLocation{InstalledRoot{installed}, std::nullopt, ""}, site(), scripts()));
  const Record record = wait_for_record();
  EXPECT_EQ(record.variable("QUORVANE_VERSION"), "unknown");
}

TEST_F(StartTest, FailuresGiveTheSystemsText) {
  for (const auto& [program, code] : {std::pair{temp.path() / "missing-node.exe", ERROR_FILE_NOT_FOUND},
                                      std::pair{temp.path() / "not-a-program.exe", ERROR_BAD_EXE_FORMAT}}) {
    // Only the second case needs a file: plain text that the system refuses to run as a program.
    if (code == ERROR_BAD_EXE_FORMAT) write_file(program, "plain text");
    auto started = launch_daemon(DaemonLocation{InstalledRoot{installed}, program, ""}, site(), scripts());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(),
              (DaemonProblem{.kind = DaemonProblem::Kind::not_started, .text = windows_system_text(code)}));
  }
}

TEST_F(StartTest, CapturedRunKeepsBothOutputsAndTheExitCode) {
  env.set("OMBRIN_RECORD_EXIT", "3");
  auto command = daemon_command(recorder_location(), site(), scripts(), Script::stop);
  ASSERT_TRUE(command);

  auto run = run_captured(*command);

  ASSERT_TRUE(run) << run.error();
  EXPECT_FALSE(run->succeeded());
  // On Windows wait_status is the exit code itself, not an encoded status.
  EXPECT_EQ(run->wait_status, 3);
  EXPECT_EQ(run->out, "out line\n");
  EXPECT_EQ(run->err, "err line\n");
  const Record record = parse_record(read_file(record_file));
  EXPECT_EQ(record.stdin_kind, "char");
  EXPECT_EQ(record.stdout_kind, "pipe");
  EXPECT_EQ(record.stderr_kind, "pipe");
}

TEST_F(StartTest, ArgumentsReachTheChildAsGiven) {
  DaemonCommand command;
  command.program = kRecorder;
  // A space, embedded quotes, a trailing backslash that would otherwise escape the closing quote,
  // and an empty argument must all round-trip.
  command.args = {"plain", "with space", "say \"hi\"", "C:\\dir with space\\", ""};
  // The environment given is the whole block: only OMBRIN_RECORD, with nothing of the test
  // process's.
  command.environment = {"OMBRIN_RECORD=" + path_utf8(record_file)};
  // Set in the test's own environment, so its absence in the child shows nothing of ours is
  // inherited.
  env.set("OMBRIN_TEST_MARK", "ours");
  command.working_dir = temp.path();
  auto run = run_captured(command);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(run->succeeded());
  const Record record = parse_record(read_file(record_file));
  EXPECT_EQ(record.args, command.args);
  EXPECT_EQ(folder_key(record.cwd), folder_key(path_utf8(temp.path())));
  // The block given, and nothing of ours (wine adds variables of its own to every process).
  EXPECT_THAT(record.env, ::testing::Contains("OMBRIN_RECORD=" + path_utf8(record_file)));
  EXPECT_EQ(record.variable("OMBRIN_TEST_MARK"), std::nullopt);
  EXPECT_EQ(record.variable("QUORVANE_HOME"), std::nullopt);
}

// ---- log

TEST_F(DaemonTest, LogIsAppendedAndSharedWhileOpen) {
  fs::create_directories(home);
  const fs::path log = home / "daemon.log";
  // Two opens of the same log at once, each giving a descriptor that _write accepts.
  auto first = open_log(home);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(_write(first->get(), "first\n", 6), 6);
  // Another writer and a reader at the same time, as the daemon and a viewer of its log are.
  auto second = open_log(home);
  ASSERT_TRUE(second) << second.error();
  ASSERT_EQ(_write(second->get(), "second\n", 7), 7);
  // Both writes are appended in the order they were made.
  EXPECT_EQ(read_file(log), "first\nsecond\n");
  // Deleting sharing: the log can be moved aside while the daemon holds it.
  EXPECT_TRUE(MoveFileExW(log.wstring().c_str(), (home / "daemon.old.log").wstring().c_str(), 0))
      << windows_system_text(GetLastError());
  // The first writer still holds the file under its new name, so this line lands in
  // daemon.old.log.
  ASSERT_EQ(_write(first->get(), "third\n", 6), 6);
  (void)first->close();
  (void)second->close();
  EXPECT_EQ(read_file(home / "daemon.old.log"), "first\nsecond\nthird\n");
}

TEST_F(DaemonTest, LogFailureIsTheSystemTextAlone) {
  // The error is the system's message for the missing path alone, with no path of our own added.
  auto missing = open_log(temp.path() / "no-such-home");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), windows_system_text(ERROR_PATH_NOT_FOUND));
}

// ---- program search

TEST_F(DaemonTest, BareProgramIsSearchedWithTheExtension) {
  const fs::path found = temp.path() / "found", later = temp.path() / "later",
                 folder = temp.path() / "folder";
  // A directory bearing the program's name must be passed over.
  fs::create_directories(folder / "ombrin-test-node.exe");
  write_file(found / "ombrin-test-node.exe", "MZ");
  // The file without an extension sits beside the .exe; only the .exe may be chosen.
  write_file(found / "ombrin-test-node", "no extension: not what Windows runs");
  write_file(later / "ombrin-test-node.exe", "MZ");
  DaemonCommand command;
  command.program = "ombrin-test-node";
  command.search_path = {temp.path() / "empty", folder, found};
  // own_path is PATH-style text whose entry is quoted; it is searched once search_path is empty.
  command.own_path = "\"" + path_utf8(later) + "\"";

  EXPECT_EQ(resolve_program(command), fs::absolute(found / "ombrin-test-node.exe"));
  command.search_path = {};
  EXPECT_EQ(resolve_program(command), fs::absolute(later / "ombrin-test-node.exe"));
  command.program = "C:\\nowhere\\node.exe";
  // A program given as a full path comes back as given, even though nothing exists there.
  EXPECT_EQ(resolve_program(command), fs::path("C:\\nowhere\\node.exe"));
}

}  // namespace
}  // namespace ombrin
