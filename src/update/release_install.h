#pragma once
// Putting a verified release beside the running copy, the way this platform does it, ready to go in.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "update/install_steps.h"

namespace ombrin {

// What the running copy is, and so what an install replaces.
struct InstallTarget {
  // The AppImage file this process runs from.
  std::optional<std::filesystem::path> appimage;
  // The installed folder that holds the running executable.
  std::optional<std::filesystem::path> install_dir;
};

// Writes the verified release beside the running copy without touching it: on Linux the new AppImage or
// the unpacked folder, swapped in by commit(); on Windows the installer, started by commit().
// place_release_linux.cpp, place_release_windows.cpp.
[[nodiscard]] Prepared prepare_release(std::span<const std::uint8_t> bytes, const InstallTarget& target);

}  // namespace ombrin
