/*
 * Deletes a directory tree as far as it can and ignores every error. Directories are first made
 * owner-writable, so a read-only one does not block the removal of its entries.
 */
#include <system_error>

#include "base/files.h"

namespace ombrin {
namespace fs = std::filesystem;

void remove_tree(const fs::path& root) {
  std::error_code ignored;
  // symlink_status does not follow a link, so a link to a directory is removed only as a link.
  if (fs::is_directory(fs::symlink_status(root, ignored))) {
    // Writable first, so that their entries can go.
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root, ignored);
}

}  // namespace ombrin
