/*
 * Flattens a folder into one map from each relative path to its masked mode bits plus its file
 * content or link target, so two trees compare with one equality.
 */
#include "folder_tree.h"

#include <sys/stat.h>

#include "support/file_text.h"

namespace ombrin::testing {
namespace fs = std::filesystem;

std::map<std::string, std::string> folder_tree(const fs::path& root, mode_t mode_bits) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat info {};
    // `lstat` describes a symlink itself, not its target, matching the symlink branch below.
    lstat(it->path().c_str(), &info);
    std::string description = std::to_string(info.st_mode & mode_bits);
    if (it->is_symlink()) {
      description += " -> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      description += " " + read_file(it->path());
    }
    tree[it->path().lexically_relative(root).string()] = description;
  }
  return tree;
}

}  // namespace ombrin::testing
