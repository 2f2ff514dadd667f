#pragma once
// Files that other programs write, and files that must survive a crash whole.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ombrin {

// The whole content of a regular file of at most `limit` bytes. None when the file is missing,
// unreadable, not a regular file (a folder, a FIFO, a device) or larger than the limit. Never blocks on
// a FIFO and never throws.
[[nodiscard]] std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                                         std::size_t limit);

// A copied file: how long it is and a digest of its bytes (64-bit FNV-1a, to tell one content from another,
// not to stand against an attacker).
struct CopiedFile {
  std::uint64_t size = 0;
  std::uint64_t digest = 0;
  bool operator==(const CopiedFile&) const = default;
};
// Copies the bytes (and, where the system has them, the mode bits) of the file `source` names, links
// followed, into `target`, replacing what is there, and flushes them to disk before it answers. Fails with
// the system's own words for the cause ("No space left on device"), naming the file that failed.
[[nodiscard]] Result<CopiedFile> copy_file_flushed(const std::filesystem::path& source,
                                                   const std::filesystem::path& target);
// The same digest of bytes, for a digest made in pieces: start with kDigestStart.
inline constexpr std::uint64_t kDigestStart = 0xcbf29ce484222325ULL;
[[nodiscard]] std::uint64_t digest_bytes(std::uint64_t digest, const char* bytes, std::size_t count);

// Writes the file whole or not at all: the bytes go to a new file beside it (with the mode given, where the
// system has modes), reach the disk, and take its name in one rename. Fails with the system's own words.
[[nodiscard]] Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                           unsigned mode = 0644);

// Removes a file or a whole tree, even where an archive made its folders read-only; failures are ignored.
void remove_tree(const std::filesystem::path& root);

// Flushes every file and folder of the tree to disk, so that a rename that publishes it afterwards never
// publishes a file that a crash could leave short. Links are not followed.
[[nodiscard]] Status flush_tree(const std::filesystem::path& root);
// Flushes a folder's entries (a rename inside it) to disk; failures are ignored.
void flush_folder(const std::filesystem::path& folder);

}  // namespace ombrin
