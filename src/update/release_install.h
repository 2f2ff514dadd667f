#pragma once
// Putting a verified release in place of the running copy, the way this platform does it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/result.h"
#include "update/status.h"
#include "update/updater.h"

namespace ombrin {

// What the running copy is, and so what an install replaces.
struct InstallTarget {
  // The AppImage file this process runs from.
  std::optional<std::filesystem::path> appimage;
  // The installed folder that holds the running executable.
  std::optional<std::filesystem::path> install_dir;
};

// Verifies the release against `public_key` (its signature and the version it was signed for), then puts
// it in place: on Linux it replaces the AppImage or the installed folder; on Windows it starts the
// installer and answers that the installer took over.
[[nodiscard]] Result<InstallOutcome> install_release(const AvailableUpdate& release,
                                                     std::span<const std::uint8_t> bytes,
                                                     std::string_view public_key,
                                                     const InstallTarget& target);

// The platform's step after verification: place_release_linux.cpp, place_release_windows.cpp.
[[nodiscard]] Result<InstallOutcome> place_release(std::span<const std::uint8_t> bytes,
                                                   const InstallTarget& target);

}  // namespace ombrin
