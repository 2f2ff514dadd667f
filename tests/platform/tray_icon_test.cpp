// The compiled-in tray image, decoded the way the desktop backend decodes it.

#include "app/tray_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

// Channels are ints, so bytes read from the pixbuf compare and print as numbers.
struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba&) const = default;
};

// The only two opaque colours the image may contain; every other pixel must be fully transparent.
constexpr Rgba kDark{0x0D, 0x0F, 0x11, 0xFF};
constexpr Rgba kLight{0xF7, 0xF8, 0xF9, 0xFF};
constexpr int kSize = 128;
// Inclusive bounds of the light centre square on both axes: 44 through 84 is 41 pixels.
constexpr int kCentreFirst = 44, kCentreLast = 84;

class TrayIconTest : public ::testing::Test {
 protected:
  // The loader owns its pixbuf and is released when SetUp returns, so an extra reference is taken
  // to keep pixbuf_ valid until TearDown.
  void SetUp() override {
    std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(
        gdk_pixbuf_loader_new_with_type("png", nullptr), g_object_unref);
    ASSERT_TRUE(loader);
    const auto png = ombrin::embedded::tray_icon_png;
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader.get(), nullptr));
    pixbuf_ = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader.get())));
  }
  void TearDown() override {
    if (pixbuf_) g_object_unref(pixbuf_);
  }

  Rgba at(int x, int y) const {
    // Assumes 4 bytes per pixel, as HasTheSizeAndAlpha checks; rows are stepped by rowstride
    // because they may be padded.
    const guchar* p = gdk_pixbuf_read_pixels(pixbuf_) + y * gdk_pixbuf_get_rowstride(pixbuf_) + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }

  GdkPixbuf* pixbuf_ = nullptr;
};

TEST(TrayIconFile, IsAn8BitRgbaPngOf128Pixels) {
  const auto png = ombrin::embedded::tray_icon_png;
  // 33 bytes covers the 8-byte signature and the whole IHDR chunk (length, type, 13 data bytes,
  // CRC), so the reads at offsets 16 to 25 stay in bounds.
  ASSERT_GT(png.size(), 33u);
  const std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
  // IHDR: width, height (big-endian), bit depth, colour type 6 = RGBA.
  auto be32 = [&](std::size_t at) {
    // Offset 16 comes after the signature and the IHDR length and type fields.
    return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
  };
  EXPECT_EQ(be32(16), kSize);
  EXPECT_EQ(be32(20), kSize);
  EXPECT_EQ(png[24], 8);
  EXPECT_EQ(png[25], 6);
}

TEST_F(TrayIconTest, HasTheSizeAndAlpha) {
  EXPECT_EQ(gdk_pixbuf_get_width(pixbuf_), kSize);
  EXPECT_EQ(gdk_pixbuf_get_height(pixbuf_), kSize);
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf_));
  EXPECT_EQ(gdk_pixbuf_get_n_channels(pixbuf_), 4);
}

TEST_F(TrayIconTest, EveryPixelIsOneOfTheThreeColours) {
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const Rgba pixel = at(x, y);
      // The centre is checked first, so a transparent or dark pixel inside it fails as not light.
      const bool centre = x >= kCentreFirst && x <= kCentreLast && y >= kCentreFirst && y <= kCentreLast;
      if (centre) {
        ASSERT_EQ(pixel, kLight) << x << "," << y;
      } else if (pixel.a == 0) {
        // Transparent pixels may only lie in the rounded-off corners.
        const bool corner =
            (x < kSize / 4 || x >= kSize - kSize / 4) && (y < kSize / 4 || y >= kSize - kSize / 4);
        ASSERT_TRUE(corner) << x << "," << y;
      } else {
        ASSERT_EQ(pixel, kDark) << x << "," << y;  // also rules out partial alpha
      }
    }
}

TEST_F(TrayIconTest, CornersAreCurvedAndTransparent) {
  for (auto [x, y] : {std::pair{0, 0}, {kSize - 1, 0}, {0, kSize - 1}, {kSize - 1, kSize - 1}})
    EXPECT_EQ(at(x, y).a, 0) << x << "," << y;
  // The square fills the canvas: the middle of every edge is dark.
  for (auto [x, y] :
       {std::pair{kSize / 2, 0}, {0, kSize / 2}, {kSize - 1, kSize / 2}, {kSize / 2, kSize - 1}})
    EXPECT_EQ(at(x, y), kDark) << x << "," << y;
  // A curve, not a cut: along the top edge the transparency ends further in than one pixel
  // row below.
  auto first_opaque = [&](int y) {
    int x = 0;
    while (at(x, y).a == 0) ++x;
    return x;
  };
  // If the top row turned opaque at x 10 and row 3 at x 5, the transparency shrinks going inward,
  // as a curve does; a straight cut would give equal values.
  EXPECT_GT(first_opaque(0), first_opaque(3));
  EXPECT_GT(first_opaque(3), 0);
}

TEST_F(TrayIconTest, CentreSquareHasExactBounds) {
  for (int i = 0; i < kSize; ++i) {
    const bool inside = i >= kCentreFirst && i <= kCentreLast;
    // Row 64 and column 64 cross the middle; each position must be light exactly when it lies
    // within 44 to 84.
    EXPECT_EQ(at(i, 64) == kLight, inside) << "column " << i;
    EXPECT_EQ(at(64, i) == kLight, inside) << "row " << i;
  }
  EXPECT_EQ(kCentreLast - kCentreFirst + 1, 41);
}

}  // namespace
