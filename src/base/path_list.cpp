/*
 * Path rules written as plain functions of text, each following the style it is given. They split
 * and join PATH-style lists, add the Windows program extension, tell a path from a bare name,
 * strip the extended-length prefix and compare paths component by component. None of them touches
 * the file system or keeps any state.
 */
#include "base/path_list.h"

#include <algorithm>
#include <cctype>

namespace ombrin {

std::vector<std::string> split_path_list(std::string_view list, PathStyle style) {
  // Starting from one empty entry means an empty text gives one empty entry, and a separator at
  // either end gives an empty entry there: "a:" splits into "a" and "".
  std::vector<std::string> entries(1);
  if (style == PathStyle::posix) {
    for (const char c : list) {
      if (c == ':')
        entries.emplace_back();
      else
        entries.back() += c;
    }
    return entries;
  }
  bool quoted = false;
  for (const char c : list) {
    // Quotes only toggle and are dropped, so `"a;b";c` gives "a;b" and "c"; an unclosed quote
    // keeps every later ";" inside the last entry.
    if (c == '"')
      quoted = !quoted;
    else if (c == ';' && !quoted)
      entries.emplace_back();
    else
      entries.back() += c;
  }
  return entries;
}

std::optional<std::string> join_path_list(const std::vector<std::string>& entries, PathStyle style) {
  std::string joined;
  const char separator = style == PathStyle::posix ? ':' : ';';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& entry = entries[i];
    if (i > 0) joined += separator;
    if (style == PathStyle::posix) {
      // A ":" cannot be written inside a POSIX entry at all, so the whole join fails rather than
      // quietly splitting that entry.
      if (entry.find(':') != std::string::npos) return std::nullopt;
      joined += entry;
      continue;
    }
    // A quote would end the quoting that protects a ";", and Windows has no escape for it.
    if (entry.find('"') != std::string::npos) return std::nullopt;
    if (entry.find(';') != std::string::npos)
      joined += '"' + entry + '"';
    else
      joined += entry;
  }
  return joined;
}

std::string executable_file_name(std::string_view name, PathStyle style) {
  std::string file(name);
  if (style == PathStyle::posix) return file;
  // Only the last four bytes are compared, after lower-casing, so "TOOL.EXE" stays as it is and
  // "tool" becomes "tool.exe"; a name shorter than four bytes always gains the extension.
  std::string extension = file.size() >= 4 ? file.substr(file.size() - 4) : "";
  std::ranges::transform(extension, extension.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension != ".exe") file += ".exe";
  return file;
}

bool names_a_path(std::string_view program, PathStyle style) {
  if (style == PathStyle::posix) return program.find('/') != std::string_view::npos;
  return program.find_first_of("/\\:") != std::string_view::npos;
}

std::string without_extended_length_prefix(std::string_view path, PathStyle style) {
  if (style == PathStyle::windows) {
    // The UNC form drops its eight-byte prefix and gets back the two leading backslashes of a
    // network path, keeping "host\share" after them.
    if (path.starts_with("\\\\?\\UNC\\")) return "\\\\" + std::string(path.substr(8));
    if (path.starts_with("\\\\?\\")) return std::string(path.substr(4));
  }
  return std::string(path);
}

namespace {

// Trailing separators give an empty last component; drop it so "a/b/" and "a/b" compare alike.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts(path.begin(), path.end());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();
  return parts;
}

}  // namespace

bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  const auto inner = components(path);
  const auto outer = components(root);
  // A path counts as within itself, and "/a/bc" is not within "/a/b" because the components "bc"
  // and "b" differ.
  return outer.size() <= inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

}  // namespace ombrin
