#pragma once
// Putting a verified release in place of the running copy on Linux.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "update/install_steps.h"
#include "update/status.h"

namespace ombrin {

// Unpacks a gzip-compressed tar into `destination`, an existing empty folder, keeping file modes
// (without set-id bits). Refuses absolute names, ".." components, links leading out of the folder,
// devices, pipes and sockets, and entries written through a link.
[[nodiscard]] Status unpack_release_archive(std::span<const std::uint8_t> archive,
                                            const std::filesystem::path& destination);

// Unpacks the release into a new folder beside `install_dir` and requires an executable "ombrin" in it,
// flushed to disk; commit() swaps the two folders atomically and keeps the old one as
// "<install_dir>.previous". Any failure, and dropping it uncommitted, removes the new folder.
[[nodiscard]] Prepared prepare_install_folder(const std::filesystem::path& install_dir,
                                              std::span<const std::uint8_t> archive);

// Writes the new AppImage beside the running one with the old file's mode (0755 when that cannot be
// read), flushed; commit() renames it over the old one.
[[nodiscard]] Prepared prepare_appimage(const std::filesystem::path& appimage,
                                        std::span<const std::uint8_t> bytes);

// Each of the two above, prepared and committed at once.
[[nodiscard]] std::expected<void, InstallFailure> replace_install_folder(
    const std::filesystem::path& install_dir, std::span<const std::uint8_t> archive);
[[nodiscard]] std::expected<void, InstallFailure> replace_appimage(const std::filesystem::path& appimage,
                                                                   std::span<const std::uint8_t> bytes);

// Prepares the copy of the kind that runs: an AppImage when `appimage` names one, else the installed
// folder `resource_dir` when it holds "ombrin".
[[nodiscard]] Prepared prepare_on_linux(std::span<const std::uint8_t> release,
                                        const std::optional<std::filesystem::path>& appimage,
                                        const std::optional<std::filesystem::path>& resource_dir);

// Copies the AppImage to "<appimage>.previous", replacing an earlier copy; failures are ignored.
void keep_previous_appimage(const std::filesystem::path& appimage);

// What the install will need, checked before anything is stopped: the folder that holds the AppImage,
// or the installed folder's parent, must take new entries from this user.
[[nodiscard]] std::expected<void, PlaceProblem> check_can_replace(
    const std::optional<std::filesystem::path>& appimage,
    const std::optional<std::filesystem::path>& install_dir);

// The updater's preflight on Linux: a copy that came in a package leaves its updates to the package
// manager (left_to_package_manager), whatever the place allows; any other copy needs check_can_replace.
[[nodiscard]] std::expected<void, PlaceProblem> check_can_update_here(
    std::string_view bundle_type, const std::optional<std::filesystem::path>& appimage,
    const std::optional<std::filesystem::path>& install_dir);

// Removes what an install interrupted by a crash or a kill left beside the running copy: the hidden
// ".<name>.new-XXXXXX" folder or file it was writing. Failures are ignored.
void remove_interrupted_installs(const std::optional<std::filesystem::path>& appimage,
                                 const std::optional<std::filesystem::path>& install_dir);

// The AppImage this process runs from, when APPIMAGE says so truthfully: the variable is inherited by
// every program an AppImage starts, so it counts only when the executable lies inside APPDIR, the
// AppImage's mount point, and names a regular file.
[[nodiscard]] std::optional<std::filesystem::path> trusted_appimage(
    const std::optional<std::string>& appimage, const std::optional<std::string>& appdir,
    const std::optional<std::filesystem::path>& executable);

}  // namespace ombrin
