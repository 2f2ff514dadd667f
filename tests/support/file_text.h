#pragma once
// Whole-file reads and writes for test setup and checks.

#include <filesystem>
#include <string>
#include <string_view>

namespace ombrin::testing {

// The file's bytes; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Writes `bytes` as the whole file, making missing parent folders; throws when it cannot.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// write_file to a temporary name, then a rename over `path`: a reader never sees half a file.
void replace_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace ombrin::testing
