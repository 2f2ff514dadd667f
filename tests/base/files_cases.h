#pragma once
// Cases of read_small_file that only the system at hand can make: files_cases_posix.cpp,
// files_cases_windows.cpp.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ombrin::testing {

struct FileCase {
  const char* name;
  // Makes the path to read inside the test's folder.
  std::function<std::filesystem::path(const std::filesystem::path& folder)> make;
  std::size_t limit;
  std::optional<std::string> content;
};

[[nodiscard]] std::vector<FileCase> system_file_cases();
// Lets a reader stuck on `path` (one of those cases) go, so it does not outlive the test.
void release_reader(const std::filesystem::path& path);

}  // namespace ombrin::testing
