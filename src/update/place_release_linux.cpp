/*
 * On Linux, preparation hands the bytes, AppImage path and install folder to prepare_on_linux.
 */
#include "update/linux_install.h"
#include "update/release_install.h"

namespace ombrin {

Prepared prepare_release(std::span<const std::uint8_t> bytes, const InstallTarget& target) {
  return prepare_on_linux(bytes, target.appimage, target.install_dir);
}

}  // namespace ombrin
