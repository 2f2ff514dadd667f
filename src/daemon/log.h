#pragma once
// The daemon's log: daemon home / "daemon.log", appended to by every daemon Ombrin launches.

#include <filesystem>

#include "base/result.h"
#include "base/unique_fd.h"

namespace ombrin {

// Opens the log for appending, created owner-only (on Windows: shared for reading, writing and deleting, see
// log_open_request); fails with the operating system's text alone.
[[nodiscard]] Result<UniqueFd> open_log(const std::filesystem::path& home);

}  // namespace ombrin
