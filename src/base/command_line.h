#pragma once
// Windows command lines: the one text a Windows program receives its arguments in. Plain code, built and
// tested on every platform.

#include <string>
#include <string_view>
#include <vector>

namespace ombrin {

// One argument as CommandLineToArgvW reads it back unchanged.
[[nodiscard]] std::string quote_windows_argument(std::string_view argument);
// The arguments quoted and joined by spaces.
[[nodiscard]] std::string windows_command_line(const std::vector<std::string>& arguments);

}  // namespace ombrin
