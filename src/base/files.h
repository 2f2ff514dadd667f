#pragma once
// Files that other programs write, and files that must survive a crash whole.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"

namespace ombrin {

// The whole content of a regular file of at most `limit` bytes. None when the file is missing,
// unreadable, not a regular file (a folder, a FIFO, a device) or larger than the limit. Never blocks on
// a FIFO and never throws.
[[nodiscard]] std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                                         std::size_t limit);

// Flushes every file and folder of the tree to disk, so that a rename that publishes it afterwards never
// publishes a file that a crash could leave short. Links are not followed.
[[nodiscard]] Status flush_tree(const std::filesystem::path& root);
// Flushes a folder's entries (a rename inside it) to disk; failures are ignored.
void flush_folder(const std::filesystem::path& folder);

}  // namespace ombrin
