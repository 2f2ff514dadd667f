/*
 * Builds a gzip-compressed pax tar in a string with libarchive, writing the entries in the order
 * given. The helper constructors fill TarEntry with a kind, a mode and, for links, a target. FIFO
 * and character-device entries have no helper and are made by filling TarEntry directly.
 */
#include "tar_builder.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace ombrin::testing {

TarEntry file_entry(std::string name, std::string content, unsigned mode) {
  return {std::move(name), TarEntry::Kind::File, std::move(content), mode, {}};
}
TarEntry folder_entry(std::string name, unsigned mode) {
  return {std::move(name), TarEntry::Kind::Folder, {}, mode, {}};
}
TarEntry symlink_entry(std::string name, std::string target) {
  // Symlinks get mode 0777 and no content.
  return {std::move(name), TarEntry::Kind::Symlink, {}, 0777, std::move(target)};
}
TarEntry hardlink_entry(std::string name, std::string target) {
  // A hard link carries no data of its own; its header names the entry it points to.
  return {std::move(name), TarEntry::Kind::Hardlink, {}, 0644, std::move(target)};
}

namespace {

// libarchive's write callback: it appends each block of output to the string passed as client
// data, and returns the full length to report that every byte was taken.
la_ssize_t append(archive*, void* data, const void* buffer, size_t length) {
  static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
  return static_cast<la_ssize_t>(length);
}

}  // namespace

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), archive_write_free);
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  // A last block of 1 byte stops the output from being padded to a full block, so the result ends
  // where the gzip stream ends.
  archive_write_set_bytes_in_last_block(writer.get(), 1);
  if (archive_write_open(writer.get(), &out, nullptr, append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("could not start an archive");
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_perm(entry.get(), static_cast<__LA_MODE_T>(e.mode));
    // Every entry gets the same modification time, so equal entries give equal headers.
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.target.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        // A hard link is written as a regular-file header with a link target; its size is left at
        // 0.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.target.c_str());
        break;
      case TarEntry::Kind::Fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
      case TarEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        // Gives the device entry a fixed device number.
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
    }
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
      throw std::runtime_error("could not add " + e.name + ": " + archive_error_string(writer.get()));
    // Data is written only when there is content, matching the size set in the header; other kinds
    // have none.
    if (!e.content.empty()) archive_write_data(writer.get(), e.content.data(), e.content.size());
  }
  // Closing flushes the gzip trailer into the string before it is returned.
  archive_write_close(writer.get());
  return out;
}

}  // namespace ombrin::testing
