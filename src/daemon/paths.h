#pragma once
// The per-user folders of the daemon, and whether this copy of Ombrin is the installed one.

#include <filesystem>

#include "daemon/location.h"

namespace ombrin {

// USERPROFILE, else HOME, else the passwd entry's home; the empty relative path when none is known.
[[nodiscard]] std::filesystem::path profile_dir();
// QUORVANE_HOME, else profile / "quorvane". Creates nothing.
[[nodiscard]] std::filesystem::path daemon_home();
// LOCALAPPDATA, else an absolute XDG_DATA_HOME, else profile / ".local/share".
[[nodiscard]] std::filesystem::path local_app_data();
// Holds the per-version daemon copies and per-version runtime copies.
[[nodiscard]] std::filesystem::path copy_root();

// True when `path` begins, component by component, with `root`.
[[nodiscard]] bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& root);
// True unless the executable lies inside the source checkout (both compared in canonical form).
[[nodiscard]] bool outside_checkout(const std::filesystem::path& executable,
                                    const std::filesystem::path& repo_root);
// True only for an installed copy run outside the source checkout.
[[nodiscard]] bool is_installed(const DaemonLocation& location, const std::filesystem::path& executable,
                                const std::filesystem::path& repo_root);

}  // namespace ombrin
