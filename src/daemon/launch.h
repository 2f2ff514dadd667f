#pragma once
// The daemon's port and key, the commands for its scripts, and its launch.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_list.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "daemon/location.h"
#include "daemon/process.h"

namespace ombrin {

inline constexpr std::uint16_t kDefaultDaemonPort = 7420;

// QUORVANE_PORT when it is a valid port, else 7420. Read afresh at every call.
[[nodiscard]] std::uint16_t daemon_port();
// An optional "+" and decimal digits up to 65535; anything else gives 7420.
[[nodiscard]] std::uint16_t parse_daemon_port(std::optional<std::string_view> value);
// The trimmed text of daemon home / "key"; none while it is missing, unreadable, not a regular file, larger
// than a key can be, not text, or blank.
[[nodiscard]] std::optional<std::string> read_key();

// The child's PATH: the user's tool folders first, then our own PATH.
struct ChildPath {
  std::vector<std::string> entries;
  // None when an entry cannot be joined (see join_path_list: a ":" on POSIX, a double quote on
  // Windows); the child then keeps our PATH.
  std::optional<std::string> joined;
};
// Our PATH is split, and the child's joined, by the rules of `style`.
[[nodiscard]] ChildPath child_path(const std::filesystem::path& profile,
                                   const std::optional<std::string>& appdata,
                                   const std::optional<std::string>& own_path, PathStyle style);
// By the rules of the system this build runs on.
[[nodiscard]] ChildPath child_path(const std::filesystem::path& profile,
                                   const std::optional<std::string>& appdata,
                                   const std::optional<std::string>& own_path);

// The command that runs one of the daemon's scripts ("main", "stop", "restart").
[[nodiscard]] Result<DaemonCommand> daemon_command(const DaemonLocation& location, std::string_view script,
                                                   bool new_group);

// daemon home / "daemon.log" for appending, created owner-only (on Windows: shared for reading, writing and
// deleting, see log_open_request); fails with the operating system's text alone.
[[nodiscard]] Result<UniqueFd> open_log(const std::filesystem::path& home);

// Launches the daemon's "main" script with its output appended to the log, and leaves it running.
[[nodiscard]] Status start_daemon(const DaemonLocation& location);

}  // namespace ombrin
