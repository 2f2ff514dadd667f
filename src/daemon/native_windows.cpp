#include <windows.h>

#include "base/windows_handle.h"
#include "base/windows_text.h"
#include "daemon/native.h"

namespace ombrin::native {
namespace fs = std::filesystem;

// A new folder under the user's profile inherits an access list that already keeps other users out.
Status make_private_folder(const fs::path& folder) {
  if (!CreateDirectoryW(folder.wstring().c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
    return fail(windows_system_text(GetLastError()));
  return {};
}

std::string process_id() { return std::to_string(GetCurrentProcessId()); }

bool process_running(long id) {
  if (id <= 0) return false;
  const WindowsHandle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id)));
  // Access denied: there is one, of another user.
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  return WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

namespace {

// The entry's own attributes and, for a reparse point, its tag; links are not followed.
bool find_entry(const fs::path& path, WIN32_FIND_DATAW& found) {
  const HANDLE search = FindFirstFileW(path.wstring().c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

Result<EntryKind> entry_kind(const fs::path& path) {
  WIN32_FIND_DATAW found{};
  if (!find_entry(path, found)) return fail(windows_system_text(GetLastError()));
  // dwReserved0 holds the reparse tag of a reparse point.
  return windows_entry_kind(found.dwFileAttributes, found.dwReserved0);
}

std::optional<std::int64_t> entry_modified(const fs::path& path) {
  WIN32_FIND_DATAW found{};
  if (!find_entry(path, found)) return std::nullopt;
  const ULARGE_INTEGER ticks{{found.ftLastWriteTime.dwLowDateTime, found.ftLastWriteTime.dwHighDateTime}};
  return static_cast<std::int64_t>(ticks.QuadPart) * 100;  // 100 ns ticks
}

}  // namespace ombrin::native
