#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "files_cases.h"

namespace ombrin::testing {
namespace fs = std::filesystem;

std::vector<FileCase> system_file_cases() {
  return {
      {"FIFO without a writer",
       [](const fs::path& folder) {
         if (::mkfifo((folder / "fifo").c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
         return folder / "fifo";
       },
       64, std::nullopt},
      {"device", [](const fs::path&) { return fs::path("/dev/null"); }, 64, std::nullopt},
  };
}

void release_reader(const fs::path& path) {
  // Opening the other end lets a reader stuck on a FIFO go.
  if (fs::is_fifo(path)) ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
}

}  // namespace ombrin::testing
