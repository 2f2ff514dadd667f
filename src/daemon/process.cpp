/*
 * Finds a program file by walking a fixed order of folders and returning the first absolute
 * candidate that the caller's test accepts.
 */
#include "daemon/process.h"

#include "base/environment.h"

namespace ombrin {
namespace fs = std::filesystem;

std::optional<fs::path> search_program(const DaemonCommand& command, const fs::path& file,
                                       const std::vector<fs::path>& system_folders, PathStyle style,
                                       bool (*accept)(const fs::path&)) {
  std::vector<fs::path> folders = command.search_path;
  if (auto executable = running_executable()) folders.push_back(executable->parent_path());
  folders.insert(folders.end(), system_folders.begin(), system_folders.end());
  // own_path is split with the given style's separator, so the same search serves both systems.
  if (command.own_path)
    for (const auto& entry : split_path_list(*command.own_path, style)) folders.push_back(utf8_path(entry));
  for (const fs::path& folder : folders) {
    // Empty entries are skipped, which also drops a system folder that could not be read.
    if (folder.empty()) continue;
    std::error_code error;
    fs::path candidate = fs::absolute(folder / file, error);
    if (!error && accept(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace ombrin
