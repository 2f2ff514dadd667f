/*
 * On Windows, preparation takes an installer out of the release bytes and writes it to the system
 * temporary folder. The PreparedInstaller keeps its path and kind; commit starts it and answers
 * handed_over. The install target is not used here.
 */
#include <utility>

#include "update/release_install.h"
#include "update/windows_handover.h"

namespace ombrin {
namespace {

// The installer written to its own temporary folder, started by commit().
class PreparedInstaller final : public PreparedRelease {
 public:
  PreparedInstaller(std::filesystem::path path, InstallerKind kind) : path_(std::move(path)), kind_(kind) {}

  std::expected<InstallOutcome, InstallFailure> commit() override {
    // A failure to start is reported as the start step.
    if (auto started = start_installer(path_, kind_); !started)
      return std::unexpected(InstallFailure{InstallStep::start, started.error()});
    return InstallOutcome::handed_over;
  }

 private:
  std::filesystem::path path_;
  InstallerKind kind_;
};

}  // namespace

Prepared prepare_release(std::span<const std::uint8_t> bytes, const InstallTarget&) {
  auto installer = installer_from_release(bytes);
  // Failures to take the installer out and to write it are both reported as the unpack step.
  if (!installer) return std::unexpected(InstallFailure{InstallStep::unpack, installer.error()});
  auto path = write_installer(*installer, std::filesystem::temp_directory_path());
  if (!path) return std::unexpected(InstallFailure{InstallStep::unpack, path.error()});
  return std::make_unique<PreparedInstaller>(*path, installer->kind);
}

}  // namespace ombrin
