#pragma once
// Whether this copy of Ombrin is the installed one.

#include <filesystem>

#include "daemon/location.h"

namespace ombrin {

// True unless the executable lies inside the source checkout (both compared in canonical form).
[[nodiscard]] bool outside_checkout(const std::filesystem::path& executable,
                                    const std::filesystem::path& repo_root);
// True only for an installed copy run outside the source checkout.
[[nodiscard]] bool is_installed(const DaemonLocation& location, const std::filesystem::path& executable,
                                const std::filesystem::path& repo_root);

}  // namespace ombrin
