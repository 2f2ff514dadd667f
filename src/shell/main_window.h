#pragma once
// The one window, its local page's reason line, and what closing or a second start does.

#include <string>
#include <string_view>

#include "shell/app.h"

namespace ombrin {

[[nodiscard]] WindowSettings main_window_settings();
[[nodiscard]] Result<WindowHandle> create_main_window(App& app);
void show_main_window(App& app);

// The reason as a JSON string literal, so the page shows it as plain text.
[[nodiscard]] std::string json_string_literal(std::string_view text);
// Replaces the local page's reason line; never navigates and never waits.
void show_reason(Window& window, std::string_view reason);

// Answers true when the close must be prevented (the window was hidden instead).
[[nodiscard]] bool hide_on_close(App& app, Window& window);
void on_second_instance(App& app);

}  // namespace ombrin
