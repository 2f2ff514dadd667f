#pragma once
// Where the daemon's code, runtime and files live.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "daemon/cells.h"
#include "shell/app.h"

namespace ombrin {

// USERPROFILE, else HOME, else the passwd entry's home; the empty relative path when none is known.
[[nodiscard]] std::filesystem::path profile_dir();
// QUORVANE_HOME, else profile / "quorvane". Creates nothing.
[[nodiscard]] std::filesystem::path daemon_home();
// LOCALAPPDATA, else an absolute XDG_DATA_HOME, else profile / ".local/share".
[[nodiscard]] std::filesystem::path local_app_data();
// Holds the per-version daemon copies and per-version runtime copies.
[[nodiscard]] std::filesystem::path copy_root();

// True unless the running executable lies inside the source checkout recorded at build time.
[[nodiscard]] bool outside_checkout();
[[nodiscard]] bool outside_checkout(const std::filesystem::path& executable,
                                    const std::filesystem::path& repo_root);
// True when `path` begins, component by component, with `root`.
[[nodiscard]] bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& root);

// DAEMON_ROOT, first set to the recorded checkout when setup has not set it yet.
[[nodiscard]] const DaemonRoot& current_daemon_root();
// True only for an installed copy run outside the source checkout.
[[nodiscard]] bool is_installed();

// Chooses where the daemon's code comes from and copies it out of the install; sets NODE_EXE.
[[nodiscard]] DaemonRoot prepare_daemon(App& app);
// The part of prepare_daemon that follows the choice of the install's resource folder.
[[nodiscard]] DaemonRoot prepare_from_install(const std::filesystem::path& resource_dir,
                                              std::string_view version);
// Copies the install's runtime into root / "runtime"; answers the Node.js executable to use, or none when the
// install carries no runtime.
[[nodiscard]] std::optional<std::filesystem::path> copy_runtime(const std::filesystem::path& resource_dir,
                                                                const std::filesystem::path& root);
// Copies the install's daemon, web and speech folders into root / "versions" / version.
[[nodiscard]] DaemonRoot copy_daemon(const std::filesystem::path& resource_dir, std::string_view version,
                                     const std::filesystem::path& root);

[[nodiscard]] Status copy_dir(const std::filesystem::path& source, const std::filesystem::path& destination);
// Removes all but the `keep` newest folders of `parent`, never `current`; ignores every failure.
void prune_copies(const std::filesystem::path& parent, std::size_t keep,
                  const std::filesystem::path& current);

}  // namespace ombrin
