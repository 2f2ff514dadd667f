#pragma once
// Process-wide values written by the setup step before any worker thread starts.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "shell/once_cell.h"

namespace ombrin {

struct RepoRoot {
  std::filesystem::path path;
};
struct InstalledRoot {
  std::filesystem::path path;
};
// Where the daemon's scripts come from.
using DaemonRoot = std::variant<RepoRoot, InstalledRoot>;

inline OnceCell<std::string> APP_VERSION;
inline OnceCell<DaemonRoot> DAEMON_ROOT;
inline OnceCell<std::optional<std::filesystem::path>> NODE_EXE;

}  // namespace ombrin
