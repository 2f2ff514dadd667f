#pragma once
// The tray icon as hosts are given it: the application's image drawn at each size a host may ask for, so it
// stays crisp on a scaled panel; faded while dimmed; and the count mark in the lower right corner, clear of
// the light mark in the centre, which is what shows of the icon on a dark panel.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <array>

#include "platform/gtk/glib_handles.h"
#include "platform/platform.h"

namespace ombrin::gtk {

// Hosts pick the size nearest their panel's, times its scale.
inline constexpr std::array<int, 7> kTrayIconSizes = {16, 22, 24, 32, 48, 64, 128};

// The image at `size` by `size` pixels in the given state; null when drawing fails (out of memory).
[[nodiscard]] GObjectPtr<GdkPixbuf> tray_icon_at(GdkPixbuf* image, int size, const TrayIconState& state);

}  // namespace ombrin::gtk
