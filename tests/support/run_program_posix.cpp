/*
 * Spawns helper programs with posix_spawnp, which searches PATH for argv[0]. Both entry points
 * build a SpawnActions, which always opens /dev/null as stdin, then add their own output
 * redirections; run_program also waits through wait_program, while start_program hands back the
 * pid for the caller to wait on later.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "run_program.h"

// Passed to posix_spawnp so children inherit the current environment, including changes made by
// ScopedEnv.
extern char** environ;

namespace ombrin::testing {
namespace {

class SpawnActions {
 public:
  SpawnActions() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
  }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

pid_t spawn(const std::vector<std::string>& argv, SpawnActions& actions) {
  std::vector<char*> args;
  // posix_spawnp takes char* const[]; the strings are only read and outlive the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // argv must end with nullptr, added above; a failed spawn answers -1 rather than an error code.
  if (posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  SpawnActions actions;
  // Stdout is appended to the log, created with owner-only permissions when missing.
  posix_spawn_file_actions_addopen(actions.get(), 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // Queued after the open, so stderr becomes a copy of the log descriptor and both outputs land in
  // one file.
  posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  const pid_t pid = spawn(argv, actions);
  return pid < 0 ? -1 : wait_program(pid);
}

pid_t start_program(const std::vector<std::string>& argv, int stdout_fd) {
  SpawnActions actions;
  // Only stdout is redirected; stderr stays the test's own.
  posix_spawn_file_actions_adddup2(actions.get(), stdout_fd, 1);
  return spawn(argv, actions);
}

int wait_program(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait; any other failure answers -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal, such as the HTTPS server stopped with SIGTERM, answers -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string test_python() { return OMBRIN_TEST_PYTHON; }

}  // namespace ombrin::testing
