#pragma once
// Where the daemon's code, runtime and files live.

#include <filesystem>

#include "daemon/cells.h"
#include "shell/app.h"

namespace ombrin {

[[nodiscard]] std::filesystem::path profile_dir();
[[nodiscard]] std::filesystem::path daemon_home();
[[nodiscard]] std::filesystem::path local_app_data();
[[nodiscard]] bool outside_checkout();
// True only for an installed copy run outside the source checkout.
[[nodiscard]] bool is_installed();
[[nodiscard]] DaemonRoot prepare_daemon(App& app);
[[nodiscard]] Status copy_dir(const std::filesystem::path& source, const std::filesystem::path& destination);
void prune_copies(const std::filesystem::path& parent, std::size_t keep, const std::filesystem::path& current);

}  // namespace ombrin
