#pragma once
// Starting the daemon's scripts as child processes.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/path_list.h"
#include "base/result.h"

namespace ombrin {

// A command ready to run; nothing is started by building one.
struct DaemonCommand {
  // A path, or a bare name searched for when the command runs (see resolve_program).
  std::filesystem::path program;
  std::vector<std::string> args;
  std::filesystem::path working_dir;
  // The child's whole environment, as "NAME=value" entries.
  std::vector<std::string> environment;
  // The child's PATH entries: searched first for a bare program name.
  std::vector<std::filesystem::path> search_path;
  // Our own PATH, searched last.
  std::optional<std::string> own_path;
  // Starts the child in a session of its own, apart from ours (on Windows: a process group of its own).
  bool new_session = false;
};

// The program's path; a bare name is searched along the child's PATH, then our own folder, the system
// folders and our own PATH, skipping empty entries and anything that is not an executable file. On
// Windows the name is searched with ".exe" appended (see executable_file_name).
[[nodiscard]] Result<std::filesystem::path> resolve_program(const DaemonCommand& command);

// The search resolve_program makes on every system: `file` in the child's PATH, our own folder,
// `system_folders`, then our own PATH (a `style` list), skipping empty entries. Answers the first candidate
// that `accept` takes, made absolute, since the child starts in another folder.
[[nodiscard]] std::optional<std::filesystem::path> search_program(
    const DaemonCommand& command, const std::filesystem::path& file,
    const std::vector<std::filesystem::path>& system_folders, PathStyle style,
    bool (*accept)(const std::filesystem::path&));

// How a child process ended.
struct ChildExit {
  bool signalled = false;  // ended by a signal (never on Windows)
  int code = 0;            // its exit status, or the signal's number
  [[nodiscard]] bool clean() const { return !signalled && code == 0; }
  bool operator==(const ChildExit&) const = default;
};

// A process we started: it runs on when we end, but while we run we learn how it ends.
class ChildProcess {
 public:
  struct Native;
  explicit ChildProcess(std::unique_ptr<Native> native);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] long id() const;
  // How it ended, once it has; never waits. Any thread; every caller hears the same answer.
  [[nodiscard]] std::optional<ChildExit> ended();
  [[nodiscard]] Native& native() { return *native_; }

 private:
  std::unique_ptr<Native> native_;
};

// Starts the command as our child, with standard input from /dev/null (NUL) and the given output
// descriptors, passing on no other descriptor or handle. Fails with the operating system's error text alone.
[[nodiscard]] Result<std::shared_ptr<ChildProcess>> spawn_child(const DaemonCommand& command, int stdout_fd,
                                                                int stderr_fd);

// Waits until a child ends, another thread wakes it, or the time is up: the daemon thread's one way of
// waiting, so a stop, an operation and the daemon's end each reach it at once.
class Waiter {
 public:
  Waiter();
  ~Waiter();
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;
  // Any thread: ends the wait under way, or the next one.
  void wake();
  // `child` may be null; one that has ended already ends the wait at once.
  void wait(ChildProcess* child, std::chrono::milliseconds timeout);

 private:
  struct Native;
  std::unique_ptr<Native> native_;
};

struct CapturedRun {
  // waitpid's status; on Windows the exit code.
  int wait_status = 0;
  std::string out;
  std::string err;
  [[nodiscard]] bool succeeded() const;
};

// Runs the command to its end with both outputs captured. Fails with the operating system's error text alone
// when it cannot be started or waited for.
[[nodiscard]] Result<CapturedRun> run_captured(const DaemonCommand& command);

}  // namespace ombrin
