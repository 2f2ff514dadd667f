#pragma once
// What the daemon code asks of the system it runs on, answered per platform in the *_posix.cpp and
// *_windows.cpp files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "daemon/windows_rules.h"

namespace ombrin::native {

// Makes the folder (its parent must exist) for this user alone; one that exists already is no failure.
// Fails with the system's text alone.
[[nodiscard]] Status make_private_folder(const std::filesystem::path& folder);

// This process's id in decimal.
[[nodiscard]] std::string process_id();
// Whether a process with this id runs now, ours or another user's.
[[nodiscard]] bool process_running(long id);

// What the entry itself is, links not followed; fails with the system's text when it cannot be seen.
[[nodiscard]] Result<EntryKind> entry_kind(const std::filesystem::path& path);

// When the entry itself was last written, links not followed, in nanoseconds of the system's clock;
// none when it cannot be seen.
[[nodiscard]] std::optional<std::int64_t> entry_modified(const std::filesystem::path& path);

}  // namespace ombrin::native
