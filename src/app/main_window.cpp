#include "app/main_window.h"

#include <cstdio>

#include "app/config.h"
#include "base/text.h"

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
      // Long enough that a window the user hides and soon brings back shows its page at once.
      .release_after = std::chrono::minutes(3),
  };
}

void bring_forward(Window& window) {
  window.show();
  window.unminimize();
  window.focus();
}

std::string json_string_literal(std::string_view raw) {
  // Scripts with bytes that are not UTF-8 are dropped whole by the engine.
  const std::string text = valid_utf8(raw);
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

std::string reason_script(std::string_view reason) {
  return "document.getElementById('why').textContent = " + json_string_literal(reason);
}

void show_reason(Window& window, std::string_view reason) { window.evaluate_script(reason_script(reason)); }

}  // namespace ombrin
