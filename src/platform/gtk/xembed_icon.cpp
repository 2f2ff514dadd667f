#include "platform/gtk/xembed_icon.h"

#include <algorithm>

#include "platform/gtk/main_context.h"

// Last: Xlib's macros (Status, Bool, None) would rename the names of our own headers.
#include <gdk/gdkx.h>

// GtkStatusIcon is deprecated in GTK 3 for want of XEmbed on Wayland, yet it is GTK 3's own and only way into
// an X11 system tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace ombrin::gtk {

std::unique_ptr<XEmbedIcon> XEmbedIcon::start(XEmbedSettings settings) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  std::unique_ptr<XEmbedIcon> self(new XEmbedIcon(std::move(settings)));
  self->icon_ = GObjectPtr<GtkStatusIcon>::adopt(gtk_status_icon_new());
  GtkStatusIcon* icon = self->icon_.get();
  gtk_status_icon_set_tooltip_text(icon, self->settings_.tooltip.c_str());
  // A first image before the tray names its size; "size-changed" draws it again at that size.
  self->refresh();
  // The icon goes with this object, and its signals with it.
  g_signal_connect(icon, "size-changed", G_CALLBACK(on_size), self.get());
  g_signal_connect(icon, "activate", G_CALLBACK(+[](GtkStatusIcon*, gpointer data) {
                     auto* xembed = static_cast<XEmbedIcon*>(data);
                     if (xembed->settings_.on_click) guarded([&] { xembed->settings_.on_click(false); });
                   }),
                   self.get());
  g_signal_connect(icon, "popup-menu", G_CALLBACK(+[](GtkStatusIcon*, guint, guint, gpointer data) {
                     auto* xembed = static_cast<XEmbedIcon*>(data);
                     if (xembed->settings_.on_click) guarded([&] { xembed->settings_.on_click(true); });
                   }),
                   self.get());
  g_signal_connect(icon, "notify::embedded", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     auto* xembed = static_cast<XEmbedIcon*>(data);
                     if (xembed->settings_.on_embedded_changed)
                       guarded(xembed->settings_.on_embedded_changed);
                   }),
                   self.get());
  gtk_status_icon_set_visible(icon, TRUE);
  return self;
}

XEmbedIcon::~XEmbedIcon() {
  if (!icon_) return;
  g_signal_handlers_disconnect_by_data(icon_.get(), this);
  // Leaves the tray at once, even while someone else still holds the icon.
  gtk_status_icon_set_visible(icon_.get(), FALSE);
}

gboolean XEmbedIcon::on_size(GtkStatusIcon*, gint size, gpointer raw) {
  auto* self = static_cast<XEmbedIcon*>(raw);
  if (size <= 0) return FALSE;
  self->size_ = size;
  guarded([self] { self->refresh(); });
  return TRUE;
}

void XEmbedIcon::set_tooltip(const std::string& tooltip) {
  settings_.tooltip = tooltip;
  gtk_status_icon_set_tooltip_text(icon_.get(), tooltip.c_str());
}

void XEmbedIcon::refresh() {
  if (!settings_.image) return;
  // Drawn for the tray's own scale, so it stays crisp on a scaled screen.
  const int scale = std::max(1, gdk_window_get_scale_factor(gdk_get_default_root_window()));
  const int size = (size_ > 0 ? size_ : 22) * scale;
  if (auto image = settings_.image(size)) gtk_status_icon_set_from_pixbuf(icon_.get(), image.get());
}

bool XEmbedIcon::embedded() const { return gtk_status_icon_is_embedded(icon_.get()); }

}  // namespace ombrin::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
