// Through the wide-character calls, which set the C runtime's copy and the system's alike.

#include <windows.h>

#include <cstdlib>

#include "base/windows_text.h"
#include "scoped_env.h"

namespace ombrin::testing {

std::optional<std::string> variable(const char* name) {
  const wchar_t* value = _wgetenv(to_wide(name).c_str());
  return value ? std::optional<std::string>(from_wide(value)) : std::nullopt;
}

// An empty value would remove the variable: the system's own call sets it empty.
void set_variable(const char* name, const std::string& value) {
  const std::wstring wide_name = to_wide(name), wide_value = to_wide(value);
  if (value.empty()) {
    _wputenv_s(wide_name.c_str(), L" ");
    SetEnvironmentVariableW(wide_name.c_str(), L"");
    // The C runtime's copy follows the system's at the next _wputenv; keep ours in step by hand.
    wchar_t* entry = _wgetenv(wide_name.c_str());
    if (entry) *entry = L'\0';
    return;
  }
  _wputenv_s(wide_name.c_str(), wide_value.c_str());
}

void unset_variable(const char* name) { _wputenv_s(to_wide(name).c_str(), L""); }

std::vector<std::string> process_environment() {
  std::vector<std::string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return entries;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    const std::wstring_view text(entry);
    entries.push_back(from_wide(text));
    entry += text.size() + 1;
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

}  // namespace ombrin::testing
