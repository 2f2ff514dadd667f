#pragma once
// Starting Ombrin when the user logs in: an entry in the desktop's autostart folder, whose presence is the
// setting itself.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace ombrin {

// What the entry adds to the command line: such a start stays in the tray when a host shows the icon.
inline constexpr const char* kAutostartArgument = "--autostart";

// Whether the command line is the one the entry starts.
[[nodiscard]] bool started_from_autostart(int argc, char** argv);

// The entry's text, starting `program` with kAutostartArgument. Fails for a path that an entry cannot
// hold: one with control characters or that is not UTF-8.
[[nodiscard]] Result<std::string> autostart_entry(const std::filesystem::path& program);

// Whether the entry is there.
[[nodiscard]] bool autostart_enabled(const std::filesystem::path& entry);
// Writes the entry whole (a half-written one is never seen), making its folder when needed.
[[nodiscard]] Status enable_autostart(const std::filesystem::path& entry,
                                      const std::filesystem::path& program);
// Removes the entry; one that is not there is fine.
[[nodiscard]] Status disable_autostart(const std::filesystem::path& entry);

}  // namespace ombrin
