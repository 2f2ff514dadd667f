#pragma once
// What the updater's "keep previous" step does with an AppImage where the tests run: keep_previous_posix.cpp
// keeps it as Linux does, keep_previous_windows.cpp has no AppImage to keep.

#include <filesystem>

namespace ombrin::testing {

void keep_previous_copy(const std::filesystem::path& appimage);

}  // namespace ombrin::testing
