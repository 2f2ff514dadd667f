#pragma once
// The count mark on the tray icon: a red disc (a pill for longer texts) with white text in the icon's
// lower right corner, for tray hosts that show no label beside the icon.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <string_view>

#include "base/handles.h"

namespace ombrin::gtk {

// The icon with the mark drawn on it; null when drawing fails.
[[nodiscard]] GObjectPtr<GdkPixbuf> icon_with_badge(GdkPixbuf* icon, std::string_view text);
// The mark alone on a clear image of the given size, for hosts that lay an overlay over the icon.
[[nodiscard]] GObjectPtr<GdkPixbuf> badge_alone(int width, int height, std::string_view text);

}  // namespace ombrin::gtk
