#include "app/autostart.h"

#include <fstream>
#include <string_view>
#include <system_error>

#include "app/config.h"
#include "base/path_list.h"
#include "base/text.h"

namespace ombrin {
namespace fs = std::filesystem;
namespace {

// Characters that make an Exec argument need quotes.
constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";

// One argument of an Exec line as the desktop entry format wants it: quoted when needed (with ", `, $ and
// \ escaped inside), "%" doubled (it starts field codes), and then every backslash doubled again, since
// the file's string escapes are undone before the quotes are read.
std::string exec_argument(std::string_view argument) {
  std::string quoted;
  const bool needs_quotes = argument.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) quoted += '"';
  for (const char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  if (needs_quotes) quoted += '"';
  std::string escaped;
  for (const char c : quoted) {
    escaped += c;
    if (c == '\\') escaped += '\\';
  }
  return escaped;
}

}  // namespace

bool started_from_autostart(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == kAutostartArgument) return true;
  return false;
}

Result<std::string> autostart_entry(const fs::path& program) {
  const std::string path = path_utf8(program);
  if (!is_valid_utf8(path)) return fail("The program's path is not UTF-8 text: " + valid_utf8(path));
  for (const char c : path)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return fail("The program's path holds a control character: " + valid_utf8(path));
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Ombrin\n"
         "Comment=Keeps an eye on the daemon's Streams\n"
         "Icon=" +
         std::string(kIdentifier) +
         "\n"
         "Exec=" +
         exec_argument(path) + " " + kAutostartArgument +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool autostart_enabled(const fs::path& entry) {
  std::error_code error;
  return fs::is_regular_file(entry, error);
}

Status enable_autostart(const fs::path& entry, const fs::path& program) {
  auto text = autostart_entry(program);
  if (!text) return fail(text.error());
  std::error_code error;
  fs::create_directories(entry.parent_path(), error);
  if (error) return fail("Could not make " + path_utf8(entry.parent_path()) + ": " + error.message());
  fs::path partial = entry;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *text;
    out.close();
    if (!out) {
      fs::remove(partial, error);
      return fail("Could not write " + path_utf8(partial));
    }
  }
  fs::rename(partial, entry, error);
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return fail("Could not write " + path_utf8(entry) + ": " + error.message());
  }
  return {};
}

Status disable_autostart(const fs::path& entry) {
  std::error_code error;
  fs::remove(entry, error);
  if (error) return fail("Could not remove " + path_utf8(entry) + ": " + error.message());
  return {};
}

}  // namespace ombrin
