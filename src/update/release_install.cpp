#include "update/release_install.h"

#include "update/minisign.h"

#ifdef _WIN32
#include "update/windows_handover.h"
#else
#include "update/linux_install.h"
#endif

namespace ombrin {

Result<InstallOutcome> install_release(const AvailableUpdate& release, std::span<const std::uint8_t> bytes,
                                       std::string_view public_key, const InstallTarget& target) {
  if (auto verified = verify_release(bytes, public_key, release.signature, release.version); !verified)
    return fail(verified.error());
#ifdef _WIN32
  (void)target;
  auto installer = installer_from_release(bytes);
  if (!installer) return fail(installer.error());
  auto path = write_installer(*installer, std::filesystem::temp_directory_path());
  if (!path) return fail(path.error());
  if (auto started = start_installer(*path, installer->kind); !started) return fail(started.error());
  return InstallOutcome::handed_over;
#else
  if (auto installed = install_on_linux(bytes, target.appimage, target.install_dir); !installed)
    return fail(installed.error());
  return InstallOutcome::replaced;
#endif
}

}  // namespace ombrin
