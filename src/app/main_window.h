#pragma once
// The one window: its settings, the local page's reason line, and bringing it forward.

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ombrin {

[[nodiscard]] WindowSettings main_window_settings();

// The text as a JSON string literal, so the page shows it as plain text.
[[nodiscard]] std::string json_string_literal(std::string_view text);
// The script that replaces the local page's reason line.
[[nodiscard]] std::string reason_script(std::string_view reason);
// Replaces the local page's reason line; never navigates and never waits.
void show_reason(Window& window, std::string_view reason);
// Shows, un-minimises and focuses the window.
void bring_forward(Window& window);

}  // namespace ombrin
