#pragma once
// Builds gzip-compressed tar archives in memory, including ones no honest tool would write.

#include <string>
#include <vector>

namespace ombrin::testing {

struct TarEntry {
  enum class Kind { File, Folder, Symlink, Hardlink, Fifo, CharDevice };
  std::string name;
  Kind kind = Kind::File;
  std::string content;  // files
  unsigned mode = 0644;
  std::string target;  // links
};

TarEntry file_entry(std::string name, std::string content, unsigned mode = 0644);
TarEntry folder_entry(std::string name, unsigned mode = 0755);
TarEntry symlink_entry(std::string name, std::string target);
TarEntry hardlink_entry(std::string name, std::string target);

// gzip-compressed pax tar holding the entries in order.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

}  // namespace ombrin::testing
