#pragma once
// The tray image compiled into the executable (tray_icon.png, made by tools/icons/make_icons.py):
// a 128x128 RGBA PNG.

#include <cstdint>
#include <span>

namespace ombrin::embedded {

extern const std::span<const std::uint8_t> tray_icon_png;

}  // namespace ombrin::embedded
