// The executable through the system's wide-character calls: the narrow ones convert through the ANSI code
// page and lose what it cannot write.

#include <windows.h>

#include "base/environment.h"
#include "base/path_list.h"
#include "base/windows_text.h"

namespace ombrin {

std::optional<std::filesystem::path> running_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::nullopt;
    // A full buffer may hold a cut name: try again with a larger one.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
  const std::filesystem::path path(without_extended_length_prefix(from_wide(buffer), PathStyle::windows));
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  return error || resolved.empty() ? path : resolved;
}

PathStyle native_path_style() { return PathStyle::windows; }

}  // namespace ombrin
