// Files through the wide-character calls, shared with other readers and writers as Windows programs
// expect.

#include <windows.h>

#include <vector>

#include "base/files.h"
#include "base/windows_handle.h"
#include "base/windows_text.h"

namespace ombrin {

// The handle is opened with full sharing, so other programs may keep the file open for writing or
// deleting while it is read.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  WindowsHandle file(CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  // Pipes and devices (NUL, CON) are not files: reading them may wait forever.
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  // A folder is refused here, after the file type check.
  if (!GetFileInformationByHandle(file.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  // The size comes in two 32-bit halves; e.g. high 1 and low 0 make 4294967296 bytes, which a
  // smaller limit refuses before any read.
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return std::nullopt;
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  char chunk[4096];
  while (true) {
    DWORD got = 0;
    // Any read failure answers none, as a missing file does.
    if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    // The file may have grown since it was measured.
    if (text.size() + got > limit) return std::nullopt;
    text.append(chunk, got);
  }
  return text;
}

Result<CopiedFile> copy_file_flushed(const std::filesystem::path& source,
                                     const std::filesystem::path& target) {
  // GetLastError is read inside the lambda, so it must be called right after the call that failed.
  const auto failed = [](const std::filesystem::path& path) {
    return fail(path.string() + ": " + windows_system_text(GetLastError()));
  };
  // During the copy others may read or delete the source but not write it.
  WindowsHandle in(CreateFileW(source.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!in) return failed(source);
  // The target is shared with nobody, and CREATE_ALWAYS creates it or cuts an existing one to
  // zero.
  WindowsHandle out(CreateFileW(target.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!out) return failed(target);
  CopiedFile copied{.size = 0, .digest = kDigestStart};
  // Each chunk is digested and counted before it is written, so size and digest describe the bytes
  // read.
  std::vector<char> buffer(1 << 16);
  while (true) {
    DWORD got = 0;
    if (!ReadFile(in.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
      return failed(source);
    if (got == 0) break;
    copied.digest = digest_bytes(copied.digest, buffer.data(), got);
    copied.size += got;
    DWORD put = 0;
    // A single WriteFile per chunk; fewer bytes written than read counts as a failure.
    if (!WriteFile(out.get(), buffer.data(), got, &put, nullptr) || put != got) return failed(target);
  }
  // No mode bits are copied here; FlushFileBuffers puts the bytes on disk before the copy is
  // reported.
  if (!FlushFileBuffers(out.get())) return failed(target);
  return copied;
}

// The mode argument goes unused here. The staged file has the fixed name path + ".new", so one
// left there by an earlier run is replaced by CREATE_ALWAYS.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes, unsigned) {
  std::filesystem::path staged = path;
  staged += L".new";
  {
    // This scope ends the staged handle before the move, since the file was opened with no
    // sharing.
    WindowsHandle out(CreateFileW(staged.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return fail(path.string() + ": " + windows_system_text(GetLastError()));
    DWORD put = 0;
    // One WriteFile carries all the bytes; fewer written than asked, or a failed flush, deletes
    // the staged file and fails.
    if (!WriteFile(out.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
        put != bytes.size() || !FlushFileBuffers(out.get())) {
      // The error is read before DeleteFileW can overwrite it.
      const auto error = GetLastError();
      DeleteFileW(staged.wstring().c_str());
      return fail(path.string() + ": " + windows_system_text(error));
    }
  }
  // MOVEFILE_REPLACE_EXISTING lets the move take the target's name; MOVEFILE_WRITE_THROUGH makes
  // the call return only once the move is on disk.
  if (!MoveFileExW(staged.wstring().c_str(), path.wstring().c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const auto error = GetLastError();
    // A failed move also deletes the staged file, so the target keeps its old content.
    DeleteFileW(staged.wstring().c_str());
    return fail(path.string() + ": " + windows_system_text(error));
  }
  return {};
}

namespace {

Status flush_file(const std::filesystem::path& path) {
  // Write access is requested because flushing a handle takes it; FILE_FLAG_OPEN_REPARSE_POINT
  // opens a link itself instead of what it points to.
  WindowsHandle file(CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  // Both a failed open and a failed flush report GetLastError with the path.
  if (!file || !FlushFileBuffers(file.get()))
    return fail(path.string() + " could not be written to disk: " + windows_system_text(GetLastError()));
  return {};
}

}  // namespace

// Same walk as on POSIX: it stops at the first iteration error, and a failed flush of any file
// ends it.
Status flush_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    const auto status = it->symlink_status(error);
    if (error) break;
    // Folders' entries are written with the files on NTFS: only files are flushed.
    if (fs::is_regular_file(status))
      if (auto flushed = flush_file(it->path()); !flushed) return flushed;
  }
  // Iteration errors are reported after the loop; the root folder itself is not flushed.
  if (error) return fail(root.string() + " could not be written to disk: " + error.message());
  return {};
}

// Left empty: only files are flushed on this system, and the atomic write's move already asks for
// write-through.
void flush_folder(const std::filesystem::path&) {}

}  // namespace ombrin
