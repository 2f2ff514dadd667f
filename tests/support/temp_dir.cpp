#include "temp_dir.h"

#include <random>
#include <stdexcept>
#include <string>

namespace ombrin::testing {

TempDir::TempDir() {
  namespace fs = std::filesystem;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("ombrin-test-" + std::to_string(random()));
    std::error_code error;
    if (!fs::create_directory(candidate, error) || error) continue;
    // Only this user's, as mkdtemp makes them.
    fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, error);
    path_ = candidate;
    return;
  }
  throw std::runtime_error("no temporary folder could be made");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests leave read-only or swapped folders behind; give write access back before removing.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                               ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace ombrin::testing
