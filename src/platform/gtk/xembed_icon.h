#pragma once
// The icon in an XEmbed system tray (trayer, stalonetray, i3bar, awesome, dwm's systray): GTK 3's
// GtkStatusIcon, which docks with whatever tray manager owns _NET_SYSTEM_TRAY_S<n> and follows it when it
// restarts. Only on an X11 display; main thread only.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/glib_handles.h"

namespace ombrin::gtk {

struct XEmbedSettings {
  // The image at a size the tray asks for, in its pixels.
  std::function<GObjectPtr<GdkPixbuf>(int size)> image;
  std::string tooltip;
  // A click: `menu` for the button that opens a menu by convention, else the primary one.
  std::function<void(bool menu)> on_click;
  // The icon was docked in a tray or left it.
  std::function<void()> on_embedded_changed;
};

class XEmbedIcon {
 public:
  // Null without an X11 display.
  [[nodiscard]] static std::unique_ptr<XEmbedIcon> start(XEmbedSettings settings);
  ~XEmbedIcon();
  XEmbedIcon(const XEmbedIcon&) = delete;
  XEmbedIcon& operator=(const XEmbedIcon&) = delete;

  void set_tooltip(const std::string& tooltip);
  // Draws the image again at the tray's size.
  void refresh();
  // A tray shows the icon.
  [[nodiscard]] bool embedded() const;

 private:
  explicit XEmbedIcon(XEmbedSettings settings) : settings_(std::move(settings)) {}
  static gboolean on_size(GtkStatusIcon* icon, gint size, gpointer self);

  XEmbedSettings settings_;
  GObjectPtr<GtkStatusIcon> icon_;
  int size_ = 0;
};

}  // namespace ombrin::gtk
