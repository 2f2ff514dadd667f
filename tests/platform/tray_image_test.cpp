// The tray icon as drawn for hosts: every size, with any badge text, stays within its corner.

#include "platform/gtk/tray_image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/tray_icon.h"

namespace ombrin::gtk {
namespace {

// Gives null when decoding fails; the loader's reference is dropped on return, while ref keeps its
// own hold on the pixbuf the loader owns.
GObjectPtr<GdkPixbuf> app_image() {
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  const auto png = embedded::tray_icon_png;
  if (!gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr))
    return nullptr;
  return GObjectPtr<GdkPixbuf>::ref(gdk_pixbuf_loader_get_pixbuf(loader.get()));
}

// The rows from the top down to `rows`, as bytes.
std::string top(GdkPixbuf* image, int rows) {
  std::string bytes;
  for (int y = 0; y < rows; ++y) {
    const auto* row = gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image);
    // Copies only width times channels bytes per row, so rowstride padding never affects the
    // comparison.
    bytes.append(reinterpret_cast<const char*>(row),
                 static_cast<std::size_t>(gdk_pixbuf_get_width(image) * gdk_pixbuf_get_n_channels(image)));
  }
  return bytes;
}

TEST(TrayImage, AnyBadgeStaysInTheLowerPartAtEverySize) {
  const auto image = app_image();
  ASSERT_TRUE(image);
  for (const int size : kTrayIconSizes) {
    const auto plain = tray_icon_at(image.get(), size, {});
    ASSERT_TRUE(plain);
    ASSERT_EQ(gdk_pixbuf_get_width(plain.get()), size);
    // From one character to an overlong string, plus one three-byte UTF-8 sequence, so byte and
    // character lengths differ.
    for (const char* text : {"1", "42", "99+", "a count far too long for any icon", "\xe2\x80\xa6"}) {
      SCOPED_TRACE(std::to_string(size) + " " + text);
      const auto marked = tray_icon_at(image.get(), size, {.badge = text});
      ASSERT_TRUE(marked);
      EXPECT_EQ(gdk_pixbuf_get_width(marked.get()), size);
      EXPECT_EQ(gdk_pixbuf_get_height(marked.get()), size);
      // At a size of 32, rows 0 to 15 must equal the plain icon while the full image differs, so
      // the badge is drawn and only below the middle.
      EXPECT_EQ(top(marked.get(), size / 2), top(plain.get(), size / 2));
      EXPECT_NE(top(marked.get(), size), top(plain.get(), size));
    }
  }
}

}  // namespace
}  // namespace ombrin::gtk
