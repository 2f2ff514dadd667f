#pragma once
// A folder's whole contents as one comparable value.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>

namespace ombrin::testing {

// Every path under `root`, relative to it, with the bits of its mode that `mode_bits` keeps (file type
// and permissions), then its content or link target.
[[nodiscard]] std::map<std::string, std::string> folder_tree(const std::filesystem::path& root,
                                                             mode_t mode_bits = ~mode_t{0});

}  // namespace ombrin::testing
