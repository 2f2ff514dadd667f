#pragma once
// The application as it ships: the build's values and the real collaborators.

#include "app/application.h"
#include "app/handover.h"
#include "app/settings.h"
#include "base/thread.h"

namespace ombrin {

// The application from the settings Ombrin started with; every thread and every wait goes through `workers`.
// `started_at_login`: the start came from the autostart entry.
// `handover`: what the copy that installed this one, or put it back, said on the command line.
[[nodiscard]] AppOptions production_options(const Settings& settings, bool started_at_login,
                                            const HandoverArguments& handover, Workers& workers);

}  // namespace ombrin
