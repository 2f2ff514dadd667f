#include "update/linux_install.h"
#include "update/release_install.h"

namespace ombrin {

Result<InstallOutcome> place_release(std::span<const std::uint8_t> bytes, const InstallTarget& target) {
  if (auto installed = install_on_linux(bytes, target.appimage, target.install_dir); !installed)
    return fail(installed.error());
  return InstallOutcome::replaced;
}

}  // namespace ombrin
