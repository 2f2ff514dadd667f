#pragma once
// The tray menu shown by the item itself, as a GtkMenu built afresh from the SniMenu each time it opens: for
// an XEmbed tray, which has no menu of its own, and for a StatusNotifierItem host that asks the item to act
// instead of showing the dbusmenu. Main thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/gtk/glib_handles.h"
#include "platform/gtk/sni_menu.h"

namespace ombrin::gtk {

class PopupMenu {
 public:
  explicit PopupMenu(std::shared_ptr<SniMenu> menu);
  ~PopupMenu();
  PopupMenu(const PopupMenu&) = delete;
  PopupMenu& operator=(const PopupMenu&) = delete;

  // At a point of the screen, in its pixels, as a host gives it. Answers false where the item cannot show a
  // menu of its own: only an X11 display lets a client place one anywhere on the screen.
  [[nodiscard]] bool show_at(int x, int y);
  // At the pointer, for the event being handled now (a click on the XEmbed icon).
  [[nodiscard]] bool show_at_pointer();

 private:
  [[nodiscard]] bool rebuild();
  [[nodiscard]] bool pop_up_at(GdkRectangle at);
  static void on_item(GtkMenuItem* item, gpointer self);
  static gboolean on_grab_broken(GtkWidget* menu, GdkEvent* event, gpointer self);

  std::shared_ptr<SniMenu> menu_;
  GObjectPtr<GtkWidget> widget_;  // the GtkMenu, sunk
  // The last opening at a host's request, which may be tried once more (see on_grab_broken).
  std::optional<GdkRectangle> reopen_at_;
  std::int64_t opened_at_us_ = 0;
  guint reopen_source_ = 0;
};

}  // namespace ombrin::gtk
