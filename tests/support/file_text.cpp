/*
 * Reads and writes whole files in binary mode, so the bytes pass through unchanged. replace_file()
 * writes beside the target and then renames over it.
 */
#include "file_text.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace ombrin::testing {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // If the file cannot be opened, the iterators compare equal at once and the result is empty.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream failed, so this single check covers it.
  if (!out) throw std::runtime_error("could not write " + path.string());
}

void replace_file(const std::filesystem::path& path, std::string_view bytes) {
  // The temporary name sits in the same folder, e.g. "a/state.json" becomes "a/state.json.tmp"; a
  // failed rename throws.
  const std::filesystem::path temporary = path.string() + ".tmp";
  write_file(temporary, bytes);
  std::filesystem::rename(temporary, path);
}

}  // namespace ombrin::testing
