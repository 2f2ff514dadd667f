#pragma once
// The application as it ships: the build's values and the real collaborators.

#include "app/application.h"

namespace ombrin {

// `started_at_login`: the start came from the autostart entry.
[[nodiscard]] AppOptions production_options(bool started_at_login);

}  // namespace ombrin
