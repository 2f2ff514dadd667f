#pragma once
// Reading small files that other programs write.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace ombrin {

// The whole content of a regular file of at most `limit` bytes. None when the file is missing,
// unreadable, not a regular file (a folder, a FIFO, a device) or larger than the limit. Never blocks on
// a FIFO and never throws.
[[nodiscard]] std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                                         std::size_t limit);

}  // namespace ombrin
