// Stand-in for install_pending while the installation code is not yet in the update library, so this
// binary links. Delete this file once src/update has install_pending: a weak stand-in would otherwise
// keep the real one out of this test binary.
#include "update/install.h"

namespace ombrin {
__attribute__((weak)) void install_pending(App&) {}
}  // namespace ombrin
