#include "platform/gtk/badge.h"

#include <gdk/gdk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <numbers>
#include <string>

namespace ombrin::gtk {
namespace {

// Draws the mark on `cr`, in an image of `width` by `height`.
void draw_badge(cairo_t* cr, int width, int height, std::string_view text) {
  const double size = std::min(width, height);
  const double diameter = size * 0.62;
  const double radius = diameter / 2;

  GObjectPtr<PangoLayout> layout(pango_cairo_create_layout(cr));
  const std::string shown(text);
  pango_layout_set_text(layout.get(), shown.c_str(), static_cast<int>(shown.size()));
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
  pango_font_description_set_absolute_size(font, diameter * 0.62 * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);
  PangoRectangle ink{}, logical{};
  pango_layout_get_pixel_extents(layout.get(), &ink, &logical);

  // A disc for one or two characters; wider texts stretch it into a pill, never beyond the icon.
  const double body = std::min(size - diameter, std::max(0.0, ink.width - diameter * 0.55));
  const double right = width - 1.0, bottom = height - 1.0;
  const double centre_y = bottom - radius;
  const double left_centre = right - radius - body, right_centre = right - radius;
  cairo_new_path(cr);
  cairo_arc(cr, right_centre, centre_y, radius, -std::numbers::pi / 2, std::numbers::pi / 2);
  cairo_arc(cr, left_centre, centre_y, radius, std::numbers::pi / 2, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.85, 0.19, 0.15);
  cairo_fill_preserve(cr);
  // A light rim keeps the mark apart from a dark or a red icon.
  cairo_set_line_width(cr, size * 0.045);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_stroke(cr);

  const double text_x = (left_centre + right_centre) / 2 - ink.width / 2.0 - ink.x;
  const double text_y = centre_y - ink.height / 2.0 - ink.y;
  cairo_move_to(cr, text_x, text_y);
  pango_cairo_show_layout(cr, layout.get());
}

// An image of the given size, cleared, then painted by `paint`.
template <class Paint>
GObjectPtr<GdkPixbuf> painted(int width, int height, Paint&& paint) {
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  CairoPtr cr(cairo_create(surface.get()));
  paint(cr.get());
  cairo_surface_flush(surface.get());
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return GObjectPtr<GdkPixbuf>(gdk_pixbuf_get_from_surface(surface.get(), 0, 0, width, height));
}

}  // namespace

GObjectPtr<GdkPixbuf> icon_with_badge(GdkPixbuf* icon, std::string_view text) {
  const int width = gdk_pixbuf_get_width(icon), height = gdk_pixbuf_get_height(icon);
  return painted(width, height, [&](cairo_t* cr) {
    gdk_cairo_set_source_pixbuf(cr, icon, 0, 0);
    cairo_paint(cr);
    draw_badge(cr, width, height, text);
  });
}

GObjectPtr<GdkPixbuf> badge_alone(int width, int height, std::string_view text) {
  return painted(width, height, [&](cairo_t* cr) { draw_badge(cr, width, height, text); });
}

}  // namespace ombrin::gtk
