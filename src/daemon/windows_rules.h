#pragma once
// How the daemon's processes and files are made on Windows, as plain functions of plain values: built
// and tested on every platform, used by the *_windows.cpp files. The numbers are the Windows SDK's.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_list.h"

namespace ombrin {

inline constexpr std::uint32_t kCreateNewProcessGroup = 0x00000200;
inline constexpr std::uint32_t kCreateUnicodeEnvironment = 0x00000400;
inline constexpr std::uint32_t kExtendedStartupInfoPresent = 0x00080000;
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

// CreateProcessW's flags for a script: never a console window, the environment block in UTF-16 and a
// handle list in the start-up information; the daemon's main script also in a process group of its own,
// so a console interrupt meant for us does not reach it.
[[nodiscard]] std::uint32_t process_creation_flags(bool new_group);

// Whether two environment variable names are one: Windows compares them without regard to case, so our
// "Path" and a change to "PATH" are the same variable.
[[nodiscard]] bool same_variable_name(std::string_view a, std::string_view b, PathStyle style);

// The environment block CreateProcessW takes: the "NAME=value" entries in UTF-16, ordered by name
// without regard to case, each ended by a NUL, the block by one more.
[[nodiscard]] std::u16string environment_block(const std::vector<std::string>& entries);

inline constexpr std::uint32_t kFileAppendData = 0x0004;
inline constexpr std::uint32_t kSynchronize = 0x00100000;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kFileShareDelete = 0x4;
inline constexpr std::uint32_t kOpenAlways = 4;

// CreateFileW's request for the daemon's log: appending only, created when missing, and shared for
// reading, writing and deleting, so the daemon (which holds it as its output), a reader and a rotation
// all work while it is open.
struct FileOpenRequest {
  std::uint32_t access = 0;
  std::uint32_t share = 0;
  std::uint32_t disposition = 0;
};
[[nodiscard]] FileOpenRequest log_open_request();

inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kReparseTagMountPoint = 0xA0000003;
inline constexpr std::uint32_t kReparseTagSymlink = 0xA000000C;

// What a folder entry is, as a copy sees it: only a folder is gone into; a link is copied as what it
// points to.
enum class EntryKind { file, folder, link };
// The kind of a Windows entry from its attributes and, for a reparse point, its tag: a junction (a mount
// point) is a link like a symbolic link, never a folder to go into, so a copy can neither loop nor leave
// the tree through one.
[[nodiscard]] EntryKind windows_entry_kind(std::uint32_t attributes, std::uint32_t reparse_tag);

}  // namespace ombrin
