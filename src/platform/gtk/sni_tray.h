#pragma once
// The StatusNotifierItem on the session bus, with its SniMenu exported over dbusmenu, kept registered with
// whatever org.kde.StatusNotifierWatcher comes and goes. Main context only (the one current when it was
// started), except shown(), which any thread may ask.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/glib_handles.h"
#include "platform/gtk/sni_menu.h"
#include "platform/platform.h"

namespace ombrin::gtk {

struct SniItemState;

struct SniItemSettings {
  std::string id;
  std::string title;
  std::string tooltip;
  bool item_is_menu = true;
  std::shared_ptr<SniMenu> menu;
  // A host called Activate, SecondaryActivate or ContextMenu, at these screen coordinates: it does not
  // show the menu itself (lxqt-panel ignores ItemIsMenu).
  std::function<void(int x, int y)> on_activated;
  // Whether a host shows the item has changed.
  std::function<void()> on_shown_changed;
};

class SniItem {
 public:
  // Exports the item at /StatusNotifierItem with IconPixmap `pixmaps` (a(iiay)) and its menu at /MenuBar, and
  // registers it. `session_bus` must be the shared session connection (g_bus_get_sync(G_BUS_TYPE_SESSION)),
  // the one libdbusmenu exports the menu on. Fails when the item cannot be exported.
  [[nodiscard]] static Result<std::unique_ptr<SniItem>> start(GDBusConnection* session_bus,
                                                              SniItemSettings settings, GVariantPtr pixmaps);
  ~SniItem();
  SniItem(const SniItem&) = delete;
  SniItem& operator=(const SniItem&) = delete;

  // Each signals the hosts only for a change. The label shows beside the icon (XAyatanaLabel).
  void set_label(const std::string& label);
  void set_tooltip(const std::string& tooltip);
  // `cleared`: the icon has gone back to no mark, so every property a host may have kept a mark from is
  // signalled too.
  void set_pixmaps(GVariantPtr pixmaps, bool cleared);
  // Registered with a watcher that has a host: the host shows it.
  [[nodiscard]] bool shown() const;
  // The bus name the item was registered under.
  [[nodiscard]] const std::string& service_name() const;

 private:
  explicit SniItem(std::shared_ptr<SniItemState> state) : state_(std::move(state)) {}
  std::shared_ptr<SniItemState> state_;
};

// IconPixmap's form of the image: ARGB32 in network byte order, not premultiplied.
[[nodiscard]] GVariant* pixmap_of(GdkPixbuf* pixbuf);

}  // namespace ombrin::gtk
