#include <windows.h>

#include "base/windows_text.h"
#include "daemon_sandbox.h"

namespace ombrin::testing {

std::optional<fs::path> system_node() {
  const fs::path node = OMBRIN_WINDOWS_NODE;
  std::error_code error;
  if (node.empty() || !fs::is_regular_file(node, error)) return std::nullopt;
  return node;
}

void end_process(int pid) {
  const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (!process) return;
  TerminateProcess(process, 1);
  CloseHandle(process);
}

std::string missing_program_text() { return windows_system_text(ERROR_FILE_NOT_FOUND); }

}  // namespace ombrin::testing
