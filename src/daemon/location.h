#pragma once
// Where the daemon's scripts and runtime come from, decided once when the application starts.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace ombrin {

// A source checkout: the scripts are the TypeScript sources under packages/daemon/src.
struct RepoRoot {
  std::filesystem::path path;
  bool operator==(const RepoRoot&) const = default;
};
// A folder holding daemon/, web/ and speech/: the scripts are daemon/*.mjs.
struct InstalledRoot {
  std::filesystem::path path;
  bool operator==(const InstalledRoot&) const = default;
};
using DaemonRoot = std::variant<RepoRoot, InstalledRoot>;

struct DaemonLocation {
  DaemonRoot root;
  // The Node.js executable; none runs the bare name "node", searched for when a script starts.
  std::optional<std::filesystem::path> node;
  // The application's version, given to an installed daemon as QUORVANE_VERSION.
  std::string app_version;
  bool operator==(const DaemonLocation&) const = default;
};

}  // namespace ombrin
