/*
 * Makes the keep-previous hook do nothing, since there is no AppImage here.
 */
#include "keep_previous.h"

namespace ombrin::testing {

void keep_previous_copy(const std::filesystem::path&) {}

}  // namespace ombrin::testing
