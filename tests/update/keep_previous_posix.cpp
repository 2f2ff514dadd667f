/*
 * Makes the test's keep-previous hook call the real AppImage keep-previous step.
 */
#include "keep_previous.h"
#include "update/linux_install.h"

namespace ombrin::testing {

void keep_previous_copy(const std::filesystem::path& appimage) { keep_previous_appimage(appimage); }

}  // namespace ombrin::testing
