// Unpacks arbitrary bytes as a release archive into a fresh folder, and checks that nothing was written
// outside it: no entry beside it, and no link in it that leads out.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "update/linux_install.h"

namespace fs = std::filesystem;

namespace {

const fs::path& sandbox() {
  static const fs::path path = [] {
    std::string pattern = (fs::temp_directory_path() / "ombrin-archive-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    return fs::path(pattern);
  }();
  return path;
}

void remove_writable(const fs::path& path) {
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path, ignored);
       !ignored && it != fs::recursive_directory_iterator(); it.increment(ignored))
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path folder = sandbox() / "release";
  fs::create_directories(folder);
  const fs::path root = fs::canonical(folder);
  (void)ombrin::unpack_release_archive(std::span<const std::uint8_t>(data, size), folder);

  for (const auto& entry : fs::directory_iterator(sandbox()))
    if (entry.path().filename() != "release") {
      std::fprintf(stderr, "written outside the folder: %s\n", entry.path().c_str());
      std::abort();
    }
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_symlink(error)) continue;
    const fs::path target = fs::weakly_canonical(it->path(), error);
    const auto inside = target.lexically_relative(root);
    if (!error && (inside.empty() || *inside.begin() == "..")) {
      std::fprintf(stderr, "a link leads out: %s -> %s\n", it->path().c_str(), target.c_str());
      std::abort();
    }
  }
  remove_writable(folder);
  return 0;
}
