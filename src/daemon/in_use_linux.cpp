/*
 * Lists the paths this user's running processes use on Linux, by walking the all-digit entries of
 * /proc. For each process whose /proc folder our uid owns, it keeps the absolute targets of its
 * exe and cwd links and the absolute arguments of its NUL-separated cmdline. A process that cannot
 * be read is skipped or read in part, and an error while listing /proc ends the walk with what was
 * gathered.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "base/files.h"
#include "daemon/in_use.h"

namespace ombrin {
namespace fs = std::filesystem;

namespace {

// The most of one cmdline handed to read_small_file: 1 << 20 bytes.
constexpr std::size_t kCommandLineLimit = 1 << 20;

bool is_process_folder(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
}

void add_link(const fs::path& link, std::vector<fs::path>& used) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  if (!error && target.is_absolute()) used.push_back(target);
}

}  // namespace

std::vector<fs::path> paths_in_use() {
  std::vector<fs::path> used;
  std::error_code error;
  for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
    if (!is_process_folder(*it)) continue;
    struct stat info {};
    // A process whose folder cannot be stat'ed, or that another uid owns, is skipped.
    if (::stat(it->path().c_str(), &info) != 0 || info.st_uid != ::getuid()) continue;
    add_link(it->path() / "exe", used);
    add_link(it->path() / "cwd", used);
    // The process may end while it is read; whatever was read still counts.
    const auto arguments = read_small_file(it->path() / "cmdline", kCommandLineLimit);
    if (!arguments) continue;
    for (std::size_t start = 0; start < arguments->size();) {
      std::size_t end_of = arguments->find('\0', start);
      if (end_of == std::string::npos) end_of = arguments->size();
      const fs::path argument(arguments->substr(start, end_of - start));
      if (argument.is_absolute()) used.push_back(argument);
      // Steps past the NUL, so with "a\0b\0" (size 4) the arguments are "a" and "b", then start
      // reaches 4 and the loop ends.
      start = end_of + 1;
    }
  }
  return used;
}

}  // namespace ombrin
