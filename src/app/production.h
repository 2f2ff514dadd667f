#pragma once
// The application as it ships: the build's values and the real collaborators.

#include "app/application.h"

namespace ombrin {

[[nodiscard]] AppOptions production_options();

}  // namespace ombrin
