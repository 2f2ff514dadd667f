/*
 * The file helpers on POSIX calls. read_small_file refuses anything but a regular file within the
 * limit. copy_file_flushed digests bytes as it writes them and syncs before it answers.
 * write_file_atomically publishes a mkstemp file by renaming it over the target. Reads and writes
 * retry on EINTR, and other errors become messages that join the path and the system's text for
 * errno. flush_tree and flush_folder open each entry with O_NOFOLLOW and fsync it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace ombrin {

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // A negative size is refused before the cast; e.g. a 5000-byte file with limit 4096 answers none
  // without a single read.
  if (info.st_size < 0 || static_cast<std::size_t>(info.st_size) > limit) return std::nullopt;
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[4096];
  while (true) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    // An interrupted read is simply retried; any other read error answers none.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    // The file may have grown since it was measured.
    if (text.size() + static_cast<std::size_t>(n) > limit) return std::nullopt;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

Result<CopiedFile> copy_file_flushed(const std::filesystem::path& source,
                                     const std::filesystem::path& target) {
  const auto failed = [](const std::filesystem::path& path, int error_number) {
    return fail(path.string() + ": " + os_error_text(error_number));
  };
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return failed(source, errno);
  struct stat info {};
  if (::fstat(in.get(), &info) != 0) return failed(source, errno);
  // Only the permission bits are passed on (& 0777), so setuid, setgid and sticky bits are
  // dropped.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 0777));
  if (!out.valid()) return failed(target, errno);
  // A target that was there keeps its old mode through open: the source's is set here.
  if (::fchmod(out.get(), info.st_mode & 0777) != 0) return failed(target, errno);
  // Starting at kDigestStart makes the chained digest equal to digest_bytes over the whole content
  // in one call.
  CopiedFile copied{.size = 0, .digest = kDigestStart};
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return failed(source, errno);
    if (got == 0) break;
    copied.digest = digest_bytes(copied.digest, buffer, static_cast<std::size_t>(got));
    copied.size += static_cast<std::uint64_t>(got);
    // write may take fewer bytes than asked, so the loop resumes at offset put until the whole
    // chunk is out.
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(out.get(), buffer + put, static_cast<std::size_t>(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return failed(target, errno);
      put += wrote;
    }
  }
  // A full disk may show only here, or at the close.
  if (::fsync(out.get()) != 0 || out.close() != 0) return failed(target, errno);
  return copied;
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned mode) {
  // The temporary sits in the target's own folder, so the rename stays within one file system;
  // e.g. /a/b.txt is staged as /a/.b.txt.new-XXXXXX, and mkstemp fills in the Xs in place.
  std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".new-XXXXXX")).string();
  UniqueFd fd(::mkstemp(pattern.data()));
  if (!fd.valid()) return fail(path.string() + ": " + os_error_text(errno));
  // From here every failure unlinks the temporary, so the target is left as it was.
  const auto failed = [&](int error_number) {
    ::unlink(pattern.c_str());
    return fail(path.string() + ": " + os_error_text(error_number));
  };
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd.get(), bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return failed(errno);
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  // The mode is set after writing, because mkstemp creates the file 0600; fsync puts the bytes on
  // disk before the rename can publish them.
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0 || ::fsync(fd.get()) != 0) return failed(errno);
  if (fd.close() != 0) return failed(errno);
  // The rename replaces the target in one step: a reader sees the old file or the new one, never a
  // part.
  if (::rename(pattern.c_str(), path.c_str()) != 0) return failed(errno);
  // Syncing the folder keeps the rename through a crash; a failure here is ignored and the write
  // still succeeds.
  flush_folder(path.parent_path());
  return {};
}

namespace {

// O_NOFOLLOW refuses a link instead of flushing what it points to; the message takes errno from
// whichever of open or fsync failed.
Status flush(const std::filesystem::path& path, int flags) {
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0)
    return fail(path.string() + " could not be written to disk: " + os_error_text(errno));
  return {};
}

}  // namespace

Status flush_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The walk stops at the first iteration error; symlink_status keeps links unfollowed, and
  // entries that are neither regular files nor folders are skipped.
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const auto status = it->symlink_status(error);
    if (error) break;
    if (fs::is_regular_file(status)) {
      if (auto flushed = flush(it->path(), O_RDONLY); !flushed) return flushed;
    } else if (fs::is_directory(status)) {
      if (auto flushed = flush(it->path(), O_RDONLY | O_DIRECTORY); !flushed) return flushed;
    }
  }
  // Iteration errors are reported only after the loop; the root folder is synced last, after
  // everything beneath it.
  if (error) return fail(root.string() + " could not be written to disk: " + error.message());
  return flush(root, O_RDONLY | O_DIRECTORY);
}

// The Status of the flush is dropped on purpose; callers get no failure.
void flush_folder(const std::filesystem::path& folder) { (void)flush(folder, O_RDONLY | O_DIRECTORY); }

}  // namespace ombrin
