#pragma once
// Handing a verified release over to a Windows installer. Everything but the start itself is plain
// code, built and tested on every platform.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.h"  // windows_command_line: ShellExecuteW's parameter text
#include "base/result.h"

namespace ombrin {

enum class ReleaseFormat { nsis, msi, zip };
enum class InstallerKind { nsis, msi };

// Recognised from the first bytes: "MZ", the MSI compound-file signature, or a zip's "PK" record.
[[nodiscard]] Result<ReleaseFormat> recognise_release_format(std::span<const std::uint8_t> release);

struct Installer {
  InstallerKind kind = InstallerKind::nsis;
  std::string bytes;
};

// The release itself, or the first ".exe" or ".msi" entry of a zip release.
[[nodiscard]] Result<Installer> installer_from_release(std::span<const std::uint8_t> release);

// Writes the installer into a new folder under `temp_root`, named "installer.exe" or "installer.msi":
// never a name taken from the release.
[[nodiscard]] Result<std::filesystem::path> write_installer(const Installer& installer,
                                                            const std::filesystem::path& temp_root);

// "/P", "/UPDATE", then `extra`.
[[nodiscard]] std::vector<std::string> nsis_arguments(const std::vector<std::string>& extra = {});
// "/i", the package, "/passive", "/promptrestart"; run by msiexec_path().
[[nodiscard]] std::vector<std::string> msi_arguments(const std::string& package);
[[nodiscard]] std::filesystem::path msiexec_path(const std::filesystem::path& system_root);

// The failure text for a ShellExecuteW answer of 32 or less.
[[nodiscard]] std::string shell_execute_error_text(long code);
// The system's message for a Windows error code; off Windows, the English texts of the few codes used.
[[nodiscard]] std::string windows_error_text(long code);

// Windows only: starts the installer with the shell's open verb, window shown, in passive mode.
[[nodiscard]] Status start_installer(const std::filesystem::path& installer, InstallerKind kind);

}  // namespace ombrin
