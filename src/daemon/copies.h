#pragma once
// Copying the daemon and its Node.js runtime out of the install into per-user, per-version folders.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "daemon/location.h"

namespace ombrin {

// Where the daemon comes from, as Ombrin was started: the checkout QUORVANE_REPO names, when it does; the
// checkout this copy was built in; and the folder of the copies.
struct DaemonSources {
  std::optional<std::filesystem::path> repo;
  std::filesystem::path build_checkout;
  std::filesystem::path copy_root;
};

// Chooses where the daemon's code comes from and copies it out of the install: the named checkout, else the
// build's checkout for a development run (an executable inside it, or none known), else the install beside
// the executable. Its failures only write a line on standard error.
[[nodiscard]] DaemonLocation prepare_daemon(const std::optional<std::filesystem::path>& executable,
                                            const DaemonSources& sources, std::string_view version);
// The part of prepare_daemon that follows the choice of the install's resource folder.
[[nodiscard]] DaemonLocation prepare_from_install(const std::filesystem::path& resource_dir,
                                                  const DaemonSources& sources, std::string_view version);
// Copies the install's runtime into root / "runtime"; answers the Node.js executable to use, or none when
// the install carries no runtime.
[[nodiscard]] std::optional<std::filesystem::path> copy_runtime(const std::filesystem::path& resource_dir,
                                                                const std::filesystem::path& root);
// Copies the install's daemon, web and speech folders into root / "versions" / version.
[[nodiscard]] DaemonRoot copy_daemon(const std::filesystem::path& resource_dir, std::string_view version,
                                     const std::filesystem::path& root);

[[nodiscard]] Status copy_dir(const std::filesystem::path& source, const std::filesystem::path& destination);
// Removes all but the `keep` newest folders of `parent`, never `current` nor one that a running process of
// this user uses; ignores every failure.
void prune_copies(const std::filesystem::path& parent, std::size_t keep,
                  const std::filesystem::path& current);

}  // namespace ombrin
