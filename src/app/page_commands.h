#pragma once

#include "app/commands.h"
#include "update/updater.h"

namespace ombrin {

// The application's own page commands: update_status and install_update.
[[nodiscard]] CommandTable page_commands(Updater& updater);

}  // namespace ombrin
