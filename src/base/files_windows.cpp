// Files through the wide-character calls, shared with other readers and writers as Windows programs
// expect.

#include <windows.h>

#include "base/files.h"
#include "base/windows_text.h"

namespace ombrin {
namespace {

struct HandleCloser {
  explicit HandleCloser(HANDLE owned) : handle(owned) {}
  HANDLE handle;
  ~HandleCloser() {
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;
};

}  // namespace

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit) {
  HandleCloser file(CreateFileW(path.wstring().c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.handle == INVALID_HANDLE_VALUE) return std::nullopt;
  // Pipes and devices (NUL, CON) are not files: reading them may wait forever.
  if (GetFileType(file.handle) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > limit) return std::nullopt;
  std::string text;
  text.reserve(static_cast<std::size_t>(size));
  char chunk[4096];
  while (true) {
    DWORD got = 0;
    if (!ReadFile(file.handle, chunk, sizeof chunk, &got, nullptr)) return std::nullopt;
    if (got == 0) break;
    // The file may have grown since it was measured.
    if (text.size() + got > limit) return std::nullopt;
    text.append(chunk, got);
  }
  return text;
}

namespace {

Status flush_file(const std::filesystem::path& path) {
  HandleCloser file(CreateFileW(path.wstring().c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.handle == INVALID_HANDLE_VALUE || !FlushFileBuffers(file.handle))
    return fail(path.string() + " could not be written to disk: " + windows_system_text(GetLastError()));
  return {};
}

}  // namespace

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
  if (error) return fail(root.string() + " could not be written to disk: " + error.message());
  return {};
}

void flush_folder(const std::filesystem::path&) {}

}  // namespace ombrin
