#pragma once
// Everything the application knows before it looks at its environment.

#include <string>
#include <string_view>

#include "base/result.h"

namespace ombrin {

inline constexpr std::string_view kProductName = "Ombrin";
// Keys the single-instance guard, names the desktop entry, its icon and the autostart entry.
inline constexpr std::string_view kIdentifier = "dev.quorvane.app";

struct AppConfig {
  std::string identifier;
  std::string local_page;  // the embedded page, decompressed
};

// Builds the configuration; fails when the embedded page cannot be decompressed.
[[nodiscard]] Result<AppConfig> build_configuration();

}  // namespace ombrin
