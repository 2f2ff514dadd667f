/*
 * Gives the POSIX side of the sandbox helpers: Node is looked for in two fixed folders, a pid is
 * ended only when its /proc exe link names a node program, and the missing-program text is
 * ENOENT's.
 */
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/text.h"
#include "daemon_sandbox.h"

namespace ombrin::testing {

std::optional<fs::path> system_node() {
  for (const char* candidate : {"/usr/bin/node", "/usr/local/bin/node"})
    if (::access(candidate, X_OK) == 0) return fs::path(candidate);
  return std::nullopt;
}

void end_node_process(int pid) {
  std::error_code error;
  const fs::path program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  // Any read error, such as a process already gone, leaves the pid alone.
  if (!error && program.filename().string().starts_with("node")) ::kill(pid, SIGTERM);
}

std::string missing_program_text() { return os_error_text(ENOENT); }

}  // namespace ombrin::testing
