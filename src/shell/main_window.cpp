/*
 * Describes the main window and carries out what it does on close and on a second start.
 * show_main_window looks up the window by kMainLabel and brings it forward. hide_on_close hides it
 * instead of closing when HideToTray is true. show_reason writes text into the page through a
 * script whose argument is JSON-escaped.
 */
#include "shell/main_window.h"

#include <cstdio>
#include <cstdlib>

#include "shell/config.h"

namespace ombrin {

WindowSettings main_window_settings() {
  return WindowSettings{
      .label = std::string(kMainLabel),
      .content = "index.html",
      .title = "Ombrin",
      .width = 1440,
      .height = 900,
      .min_width = 820,
      .min_height = 560,
      .dark = true,
  };
}

Result<WindowHandle> create_main_window(App& app) {
  return app.platform().create_window(main_window_settings());
}

void show_main_window(App& app) {
  WindowHandle window = app.platform().find_window(kMainLabel);
  // Does nothing if no window was created under kMainLabel.
  if (!window) return;
  window->show();
  window->unminimize();
  window->focus();
}

// Example: a"b followed by a newline becomes "a\"b\n" with the quotes included. Bytes 0x80 and
// above are copied unchanged, so UTF-8 passes through.
std::string json_string_literal(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

void show_reason(Window& window, std::string_view reason) {
  // Depends on the loaded page having an element with id 'why'.
  window.evaluate_script("document.getElementById('why').textContent = " + json_string_literal(reason));
}

bool hide_on_close(App& app, Window& window) {
  const auto* hide = app.state<HideToTray>();
  if (!hide) {
    // Registered by setup before any close can be handled; anything else is a broken start.
    std::fputs("state not managed for HideToTray\n", stderr);
    std::abort();
  }
  // Answering false lets the close go ahead.
  if (!hide->value) return false;
  window.hide();
  return true;
}

void on_second_instance(App& app) { show_main_window(app); }

}  // namespace ombrin
