/*
 * POSIX versions of the daemon's system helpers. They make a folder that only its owner can enter,
 * give this process's id, check whether a process id is alive, and read the kind and change time
 * of a directory entry itself, without following a link.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/text.h"
#include "daemon/native.h"

namespace ombrin::native {
namespace fs = std::filesystem;

Status make_private_folder(const fs::path& folder) {
  // A folder that already exists counts as made, and its mode is left as it is.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
  return {};
}

std::string process_id() { return std::to_string(getpid()); }

bool process_running(long id) {
  // Zero and negative ids are refused, since kill treats them as a process group or as every
  // process.
  if (id <= 0) return false;
  // EPERM: there is one, of another user.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

Result<EntryKind> entry_kind(const fs::path& path) {
  std::error_code error;
  // symlink_status describes a link itself, so a link to a folder reports link rather than folder.
  const auto status = fs::symlink_status(path, error);
  if (error) return fail(error.message());
  if (fs::is_directory(status)) return EntryKind::folder;
  return fs::is_symlink(status) ? EntryKind::link : EntryKind::file;
}

std::optional<std::int64_t> entry_modified(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  // Nanoseconds since the epoch: for example, 2 s and 5 ns give 2'000'000'005.
  return std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace ombrin::native
