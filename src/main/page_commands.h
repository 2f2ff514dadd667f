#pragma once

#include "shell/commands.h"

namespace ombrin {

// The application's own page commands: update_status and install_update.
[[nodiscard]] CommandTable page_commands();

}  // namespace ombrin
