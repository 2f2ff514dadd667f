#pragma once
// Path rules that differ between the systems, as plain functions of text: each takes the style it follows,
// so both styles are tested on every platform; native_path_style() names the one this build runs with.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrin {

enum class PathStyle { posix, windows };

// The style of the system this build runs on.
[[nodiscard]] PathStyle native_path_style();

// A PATH value's entries. POSIX: split at every ":". Windows: split at ";" outside double quotes; a
// quoted stretch may hold ";" and its quotes are dropped. Empty entries stay (an empty text is one).
[[nodiscard]] std::vector<std::string> split_path_list(std::string_view list, PathStyle style);
// The entries as one PATH value; none when an entry cannot be written in it. POSIX: no entry may hold
// ":". Windows: an entry holding ";" is wrapped in double quotes; no entry may hold a double quote.
[[nodiscard]] std::optional<std::string> join_path_list(const std::vector<std::string>& entries,
                                                        PathStyle style);

// True when `path` begins, component by component, with `root` ("/a/bc" is not within "/a/b"); a trailing
// separator changes nothing.
[[nodiscard]] bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// The file a program is found as: Windows appends ".exe" to a name without that extension (any case).
[[nodiscard]] std::string executable_file_name(std::string_view name, PathStyle style);
// Whether a program names a path rather than a bare name to search for: it holds "/" (or, on Windows,
// "\" or a drive's ":").
[[nodiscard]] bool names_a_path(std::string_view program, PathStyle style);

// A Windows path without its extended-length prefix: "\\?\C:\x" becomes "C:\x" and "\\?\UNC\host\share"
// becomes "\\host\share". Other paths, and every POSIX path, are answered unchanged.
[[nodiscard]] std::string without_extended_length_prefix(std::string_view path, PathStyle style);

// A path from UTF-8 text, and a path's UTF-8 text. A std::string is not read as UTF-8 everywhere (the
// Windows runtime takes it byte by byte), so text from the environment or a file becomes a path here.
[[nodiscard]] inline std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
[[nodiscard]] inline std::string path_utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace ombrin
