#include "app/main_window.h"

#include <nlohmann/json.hpp>

#include "app/access.h"
#include "app/config.h"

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
      // The local page's own background, so no flash of another colour shows while a page loads.
      .background = 0x07080a,
      // Long enough that a window the user hides and soon brings back shows its page at once.
      .release_after = std::chrono::minutes(3),
  };
}

void bring_forward(Window& window) {
  window.show();
  window.unminimize();
  window.focus();
}

std::string json_string_literal(std::string_view text) {
  // Bytes that are not UTF-8 would have the engine drop the whole script: they become U+FFFD.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string reason_script(std::string_view reason) {
  return "document.getElementById('why').textContent = " + json_string_literal(reason);
}

void show_reason(Window& window, std::string_view reason) { window.evaluate_script(reason_script(reason)); }

}  // namespace ombrin
