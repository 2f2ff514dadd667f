#pragma once
// For end-to-end tests only: the desktop backend with a probe that writes what the window shows (its
// address, title, reason line and text) to the file named by OMBRIN_PAGE_TEXT_FILE, whenever a page has
// loaded and a few times a second while it runs, since pages change what they show on their own; while the
// page is released it writes {"released": true}. OMBRIN_RELEASE_AFTER_MS sets how long the window is hidden
// before its page is released.

#include "platform/gtk/gtk_platform.h"

namespace ombrin::testing {

class ProbingPlatform final : public gtk::GtkPlatform {
 public:
  Result<WindowHandle> create_window(const WindowSettings& settings) override;
};

}  // namespace ombrin::testing
