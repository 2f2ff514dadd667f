#pragma once
// Windows only: the system's UTF-16 text to and from the program's UTF-8, and its error texts.

#include <string>
#include <string_view>

namespace ombrin {

[[nodiscard]] std::wstring to_wide(std::string_view text);
// Unpaired surrogates become U+FFFD.
[[nodiscard]] std::string from_wide(std::wstring_view text);

// The system's message for a Windows error code (GetLastError()), without its line end.
[[nodiscard]] std::string windows_system_text(unsigned long code);

}  // namespace ombrin
