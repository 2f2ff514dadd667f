#pragma once
// Everything the application knows before it looks at its environment.

#include <array>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ombrin {

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string short_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::string local_page;  // the embedded page, decompressed
};

inline constexpr std::string_view kIdentifier = "dev.quorvane.app";
inline constexpr std::string_view kMainLabel = "main";
// Where the embedded local page is served; its origin counts as the local page for admission.
inline constexpr std::string_view kLocalPageUrl = "ombrin://localhost/index.html";
inline constexpr std::string_view kLocalPageOrigin = "ombrin://localhost";
inline constexpr std::array<std::string_view, 5> kBundleIcons = {
    "icons/32x32.png", "icons/128x128.png", "icons/icon.png", "icons/icon.icns", "icons/icon.ico"};

// Builds the configuration; fails when the embedded page cannot be decompressed.
[[nodiscard]] Result<AppConfig> build_configuration();

// The embedded local page, decompressed.
[[nodiscard]] Result<std::string> decompress_local_page();

// The access table: may a page in this window, at this origin, call this command?
[[nodiscard]] bool command_admitted(std::string_view command, std::string_view window_label,
                                    std::string_view origin);

}  // namespace ombrin
