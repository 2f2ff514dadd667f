#pragma once
// The commands that run the daemon's scripts: which file, run by which program, in which folder and with
// which environment.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "daemon/location.h"
#include "daemon/problem.h"
#include "daemon/process.h"
#include "daemon/site.h"

namespace ombrin {

// What the scripts get from our own environment, taken once when Ombrin starts.
struct ScriptEnvironment {
  std::filesystem::path profile;       // absolute; the installed daemon's working folder
  std::optional<std::string> appdata;  // APPDATA
  std::optional<std::string> path;     // our PATH
  std::vector<std::string> variables;  // our whole environment, "NAME=value"
};

enum class Script { main, stop, restart };

// The command that runs the script. The child gets our environment with the site as we use it
// (QUORVANE_HOME, QUORVANE_PORT), the user's tool folders first on PATH and, for an installed copy,
// QUORVANE_VERSION. "main" starts in a session of its own. Fails when the script is not there.
[[nodiscard]] std::expected<DaemonCommand, DaemonProblem> daemon_command(const DaemonLocation& location,
                                                                         const DaemonSite& site,
                                                                         const ScriptEnvironment& environment,
                                                                         Script script);

}  // namespace ombrin
