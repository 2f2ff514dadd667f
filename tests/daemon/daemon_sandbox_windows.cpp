/*
 * Gives the Windows side of the sandbox helpers: Node comes from a path fixed at build time, a pid
 * is ended only when its image file's stem is node in any letter case, and the missing-program
 * text is the system's for ERROR_FILE_NOT_FOUND.
 */
#include <windows.h>

#include <cwctype>

#include "base/windows_handle.h"
#include "base/windows_text.h"
#include "daemon_sandbox.h"

namespace ombrin::testing {

std::optional<fs::path> system_node() {
  // An empty build setting and a path that is not a regular file both mean no Node.
  const fs::path node = OMBRIN_WINDOWS_NODE;
  std::error_code error;
  if (node.empty() || !fs::is_regular_file(node, error)) return std::nullopt;
  return node;
}

void end_node_process(int pid) {
  const WindowsHandle process(
      OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process) return;
  wchar_t name[MAX_PATH];
  DWORD length = MAX_PATH;
  // On success length is rewritten to the number of characters stored, which the next line uses
  // instead of searching for the NUL.
  if (!QueryFullProcessImageNameW(process.get(), 0, name, &length)) return;
  std::wstring stem = fs::path(std::wstring(name, length)).stem().wstring();
  // Lower-cased so NODE.EXE and Node.exe match too; stem() has already dropped the extension.
  for (auto& c : stem) c = static_cast<wchar_t>(std::towlower(c));
  if (stem == L"node") TerminateProcess(process.get(), 1);
}

std::string missing_program_text() { return windows_system_text(ERROR_FILE_NOT_FOUND); }

}  // namespace ombrin::testing
