#pragma once
// Installing a pending release.

#include "shell/app.h"

namespace ombrin {

// The page's install_update command.
[[nodiscard]] Status install_update(App& app, bool when_idle);
// Starts an install on a thread of its own when the user asked for one once Streams are idle.
void idle_release(App& app, bool any_stream_running);
// Installs the pending release; ends or restarts the process on success.
void install_pending(App& app);

}  // namespace ombrin
