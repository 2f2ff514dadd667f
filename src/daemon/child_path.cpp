/*
 * Builds the child's PATH entries: the profile's .local, .bun and .cargo bin folders, then
 * appdata's npm folder when given, then every entry of our own PATH, joined by the style's rules.
 */
#include "daemon/child_path.h"

namespace ombrin {

ChildPath child_path(const std::filesystem::path& profile, const std::optional<std::string>& appdata,
                     const std::optional<std::string>& own_path, PathStyle style) {
  ChildPath path;
  for (const char* tools : {".local", ".bun", ".cargo"})
    path.entries.push_back(path_utf8(profile / tools / "bin"));
  if (appdata) path.entries.push_back(path_utf8(utf8_path(*appdata) / "npm"));
  if (own_path) {
    auto own = split_path_list(*own_path, style);
    path.entries.insert(path.entries.end(), own.begin(), own.end());
  }
  path.joined = join_path_list(path.entries, style);
  return path;
}

}  // namespace ombrin
