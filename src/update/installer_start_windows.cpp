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

std::string windows_error_text(long code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0) return "Windows error " + std::to_string(code);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return from_wide(text);
}

Status start_installer(const fs::path& installer, InstallerKind kind) {
  std::wstring file;
  std::string parameters;
  if (kind == InstallerKind::Nsis) {
    file = installer.wstring();
    parameters = windows_command_line(nsis_arguments());
  } else {
    const wchar_t* system_root = _wgetenv(L"SYSTEMROOT");
    file = msiexec_path(system_root ? fs::path(system_root) : fs::path(L"C:\\Windows")).wstring();
    parameters = windows_command_line(msi_arguments(from_wide(installer.wstring())));
  }
  const std::wstring wide_parameters = to_wide(parameters);
  const auto answer = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", file.c_str(), wide_parameters.c_str(), nullptr, SW_SHOW));
  if (answer > 32) return {};
  return fail(shell_execute_error_text(static_cast<long>(answer)));
}

}  // namespace ombrin
