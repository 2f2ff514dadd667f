#include "platform/gtk/tray_image.h"

#include <gdk/gdk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

namespace ombrin::gtk {
namespace {

// The tile's own colour: the rim it gives the mark reads as a cut into the tile.
constexpr double kTileRgb[] = {0x0D / 255.0, 0x0F / 255.0, 0x11 / 255.0};
constexpr double kMarkRgb[] = {0.85, 0.19, 0.15};
// The light square spans 34 % to 66 % of the image. A disc for one character stays outside it but for a
// sliver; longer texts get a lower pill that runs under it along the bottom edge.
constexpr double kDiscShare = 0.44;
constexpr double kPillShare = 0.34;
constexpr double kFadedAlpha = 0.4;

void draw_badge(cairo_t* cr, int size, std::string_view text) {
  const std::string shown(text);
  const bool one = g_utf8_strlen(shown.c_str(), static_cast<gssize>(shown.size())) <= 1;
  const double height = size * (one ? kDiscShare : kPillShare);
  const double radius = height / 2;

  auto layout = GObjectPtr<PangoLayout>::adopt(pango_cairo_create_layout(cr));
  // Digits a few pixels high stay legible only fitted to the pixel grid.
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_FULL);
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout.get()), options);
  cairo_font_options_destroy(options);
  pango_layout_context_changed(layout.get());
  pango_layout_set_text(layout.get(), shown.c_str(), static_cast<int>(shown.size()));
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
  pango_font_description_set_absolute_size(font, height * (one ? 0.78 : 0.84) * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  if (!one) {
    // Tighter letters keep a long count from running far under the light mark.
    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes,
                           pango_attr_letter_spacing_new(static_cast<int>(-height * 0.06 * PANGO_SCALE)));
    pango_layout_set_attributes(layout.get(), attributes);
    pango_attr_list_unref(attributes);
  }
  PangoRectangle ink{}, logical{};
  pango_layout_get_pixel_extents(layout.get(), &ink, &logical);

  // Wider texts stretch the disc into a pill to the left, never beyond the icon.
  const double body = std::clamp(ink.width + height * 0.3 - height, 0.0, size - height);
  const double right_centre = size - radius, left_centre = right_centre - body;
  const double centre_y = size - radius;
  cairo_new_path(cr);
  cairo_arc(cr, right_centre, centre_y, radius, -std::numbers::pi / 2, std::numbers::pi / 2);
  cairo_arc(cr, left_centre, centre_y, radius, std::numbers::pi / 2, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, kMarkRgb[0], kMarkRgb[1], kMarkRgb[2]);
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, std::max(1.0, size * 0.04));
  cairo_set_source_rgb(cr, kTileRgb[0], kTileRgb[1], kTileRgb[2]);
  cairo_stroke(cr);

  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, (left_centre + right_centre) / 2 - ink.width / 2.0 - ink.x,
                centre_y - ink.height / 2.0 - ink.y);
  pango_cairo_show_layout(cr, layout.get());
}

}  // namespace

GObjectPtr<GdkPixbuf> tray_icon_at(GdkPixbuf* image, int size, const TrayIconState& state) {
  auto scaled = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_HYPER));
  if (!scaled) return nullptr;
  if (state.dimmed) gdk_pixbuf_saturate_and_pixelate(scaled.get(), scaled.get(), 0.0F, FALSE);

  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  CairoPtr cr(cairo_create(surface.get()));
  gdk_cairo_set_source_pixbuf(cr.get(), scaled.get(), 0, 0);
  cairo_paint_with_alpha(cr.get(), state.dimmed ? kFadedAlpha : 1.0);
  if (!state.badge.empty()) draw_badge(cr.get(), size, state.badge);
  cairo_surface_flush(surface.get());
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_get_from_surface(surface.get(), 0, 0, size, size));
}

}  // namespace ombrin::gtk
