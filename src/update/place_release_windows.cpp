#include "update/release_install.h"
#include "update/windows_handover.h"

namespace ombrin {

Result<InstallOutcome> place_release(std::span<const std::uint8_t> bytes, const InstallTarget&) {
  auto installer = installer_from_release(bytes);
  if (!installer) return fail(installer.error());
  auto path = write_installer(*installer, std::filesystem::temp_directory_path());
  if (!path) return fail(path.error());
  if (auto started = start_installer(*path, installer->kind); !started) return fail(started.error());
  return InstallOutcome::handed_over;
}

}  // namespace ombrin
