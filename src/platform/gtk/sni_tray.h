#pragma once
// The tray on Linux: a StatusNotifierItem on the session bus with an SniMenu. Build it on the
// main thread; afterwards it may be changed from any thread, and each change is carried out on
// the main context that was current when it was built.

#include <gio/gio.h>

#include <memory>
#include <string>

#include "platform/gtk/sni_menu.h"
#include "platform/platform.h"

namespace ombrin::gtk {

struct SniTrayState;

class SniTray final : public Tray {
 public:
  explicit SniTray(std::shared_ptr<SniTrayState> state);
  ~SniTray() override;
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  // Any thread. The title is the label shown beside the icon (XAyatanaLabel).
  void set_title(const std::string& title) override;
  void set_tooltip(const std::string& tooltip) override;
  // The icon with the mark and, for hosts that support one, the mark alone as the overlay.
  void set_badge(const std::string& badge) override;
  bool shown() const override;

  // The bus name the item was registered under.
  [[nodiscard]] const std::string& service_name() const;

 private:
  std::shared_ptr<SniTrayState> state_;
};

// Main thread. Exports the item at /StatusNotifierItem and its menu (which must come from
// create_sni_menu) at /MenuBar, and keeps it registered with whatever org.kde.StatusNotifierWatcher
// comes and goes on the bus. `session_bus` must be the shared session connection
// (g_bus_get_sync(G_BUS_TYPE_SESSION)), the one libdbusmenu exports the menu on. Fails when the PNG
// cannot be decoded or the item cannot be exported. settings.on_menu_event is called on the main thread
// for clicks on enabled items.
[[nodiscard]] Result<std::shared_ptr<SniTray>> create_sni_tray(GDBusConnection* session_bus,
                                                               const TraySettings& settings,
                                                               const std::string& title = "Ombrin");

}  // namespace ombrin::gtk
