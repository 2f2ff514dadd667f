// The Windows side of the installer hand-over: the shell's open verb and the system's error texts.

// shellapi.h needs the types windows.h declares.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "base/windows_text.h"
#include "update/windows_handover.h"

namespace ombrin {
namespace fs = std::filesystem;

std::string windows_error_text(long code) { return windows_system_text(static_cast<unsigned long>(code)); }

Status start_installer(const fs::path& installer, InstallerKind kind) {
  std::wstring file;
  std::string parameters;
  if (kind == InstallerKind::nsis) {
    file = installer.wstring();
    parameters = windows_command_line(nsis_arguments());
  } else {
    // The system's own folder, as the system reports it: not a variable anyone could point elsewhere.
    std::wstring system_root(MAX_PATH, L'\0');
    const UINT length = GetSystemWindowsDirectoryW(system_root.data(), static_cast<UINT>(system_root.size()));
    system_root.resize(length > 0 && length < MAX_PATH ? length : 0);
    file = msiexec_path(system_root.empty() ? fs::path(L"C:\\Windows") : fs::path(system_root)).wstring();
    parameters = windows_command_line(msi_arguments(from_wide(installer.wstring())));
  }
  const std::wstring wide_parameters = to_wide(parameters);
  const auto answer = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), wide_parameters.c_str(), nullptr, SW_SHOW));
  if (answer > 32) return {};
  return fail(shell_execute_error_text(static_cast<long>(answer)));
}

}  // namespace ombrin
