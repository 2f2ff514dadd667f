#pragma once
// Launching the daemon: its "main" script as our child, with its output appended to its log.

#include <expected>
#include <memory>

#include "daemon/location.h"
#include "daemon/problem.h"
#include "daemon/process.h"
#include "daemon/script.h"
#include "daemon/site.h"

namespace ombrin {

// Makes the daemon home when it is missing (for this user alone), then starts "main". The daemon runs in a
// session of its own and outlives us; until then we learn how it ends.
[[nodiscard]] std::expected<std::shared_ptr<ChildProcess>, DaemonProblem> launch_daemon(
    const DaemonLocation& location, const DaemonSite& site, const ScriptEnvironment& environment);

}  // namespace ombrin
