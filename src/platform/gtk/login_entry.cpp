#include "platform/gtk/login_entry.h"

#include <string_view>
#include <system_error>

#include "base/files.h"
#include "base/path_list.h"
#include "base/text.h"

namespace ombrin::gtk {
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

// A value of a key=value line: no line breaks or other control characters, and UTF-8.
Status check_value(const std::string& value) {
  if (!is_valid_utf8(value)) return fail("Not UTF-8 text: " + valid_utf8(value));
  for (const char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return fail("It holds a control character: " + valid_utf8(value));
  return {};
}

}  // namespace

Result<std::string> login_entry_text(const LoginStart& start) {
  std::string exec;
  for (const auto& argument : start.command) {
    if (auto checked = check_value(argument); !checked)
      return fail("The command cannot start at login. " + checked.error());
    exec += (exec.empty() ? "" : " ") + exec_argument(argument);
  }
  for (const auto* value : {&start.name, &start.comment, &start.icon})
    if (auto checked = check_value(*value); !checked) return fail(checked.error());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         start.name +
         "\n"
         "Comment=" +
         start.comment +
         "\n"
         "Icon=" +
         start.icon +
         "\n"
         "Exec=" +
         exec +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool login_entry_present(const fs::path& entry) {
  std::error_code error;
  return fs::is_regular_file(entry, error);
}

Status write_login_entry(const fs::path& entry, const LoginStart& start) {
  auto text = login_entry_text(start);
  if (!text) return fail(text.error());
  std::error_code error;
  fs::create_directories(entry.parent_path(), error);
  if (error) return fail("Could not make " + path_utf8(entry.parent_path()) + ": " + error.message());
  if (auto written = write_file_atomically(entry, *text); !written)
    return fail("Could not write " + written.error());
  return {};
}

Status remove_login_entry(const fs::path& entry) {
  std::error_code error;
  fs::remove(entry, error);
  if (error) return fail("Could not remove " + path_utf8(entry) + ": " + error.message());
  return {};
}

}  // namespace ombrin::gtk
