// The per-user copies on Windows: node.exe, and junctions met while copying.

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "base/path_list.h"
#include "base/windows_text.h"
#include "daemon/copies.h"
#include "daemon_sandbox.h"

namespace ombrin {
namespace {

using testing::DaemonTest;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

TEST_F(DaemonTest, TheRuntimeIsCopiedAsNodeExe) {
  const fs::path resources = temp.path() / "resources";
  write_file(resources / "node" / "node.exe", "MZ node");
  write_file(resources / "node" / "VERSION", "v20.20.2\n");
  write_file(resources / "node" / "node", "not the Windows runtime");

  const auto node = copy_runtime(resources, temp.path() / "root");

  ASSERT_TRUE(node);
  EXPECT_EQ(*node, temp.path() / "root" / "runtime" / "node-v20.20.2" / "node.exe");
  EXPECT_EQ(read_file(*node), "MZ node");
}

// Makes `link` a junction (a mount point) to `target`; false where the file system cannot.
bool make_junction(const fs::path& link, const fs::path& target) {
  if (!CreateDirectoryW(link.wstring().c_str(), nullptr)) return false;
  const HANDLE folder = CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  // The mount point's buffer: substitute name "\??\C:\...", then the printed name, each NUL-ended.
  const std::wstring substitute = L"\\??\\" + fs::absolute(target).wstring();
  const std::wstring printed = fs::absolute(target).wstring();
  const std::size_t names = (substitute.size() + 1 + printed.size() + 1) * sizeof(wchar_t);
  std::vector<std::byte> buffer(8 + 8 + names);
  auto put16 = [&](std::size_t at, std::size_t value) {
    buffer[at] = std::byte(value & 0xFF);
    buffer[at + 1] = std::byte((value >> 8) & 0xFF);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  for (int i = 0; i < 4; ++i) buffer[i] = std::byte((tag >> (8 * i)) & 0xFF);
  put16(4, 8 + names);  // ReparseDataLength
  put16(8, 0);          // SubstituteNameOffset
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // PrintNameOffset
  put16(14, printed.size() * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buffer.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), printed.c_str(),
              (printed.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const bool made = DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  CloseHandle(folder);
  return made;
}

TEST_F(DaemonTest, AJunctionIsCopiedAsALinkNeverGoneInto) {
  const fs::path source = temp.path() / "source";
  write_file(source / "a.txt", "a");
  write_file(temp.path() / "elsewhere" / "secret.txt", "not part of the copy");
  if (!make_junction(source / "junction", temp.path() / "elsewhere"))
    GTEST_SKIP() << "this file system makes no junctions: " << windows_system_text(GetLastError());

  const Status copied = copy_dir(source, temp.path() / "copy");

  // A link is copied as the file it points to; a folder behind a junction is not one, so the copy says so
  // instead of walking out of the tree.
  EXPECT_FALSE(copied);
  EXPECT_FALSE(fs::exists(temp.path() / "copy" / "junction" / "secret.txt"));
}

}  // namespace
}  // namespace ombrin
