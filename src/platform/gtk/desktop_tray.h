#pragma once
// The tray on Linux: a StatusNotifierItem for panels that host one, and while none shows it, an XEmbed icon
// for X11 system trays; both with the same image, tooltip and menu. The image is drawn at every size hosts
// ask for, with the count mark in it. Build it on the main thread; afterwards it may be changed from any
// thread, and each change is carried out on the main context that was current when it was built.

#include <gio/gio.h>

#include <chrono>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace ombrin::gtk {

struct DesktopTrayState;

struct DesktopTrayOptions {
  // How long a tray that went away still counts as showing the icon.
  std::chrono::milliseconds grace{10000};
};

class DesktopTray final : public Tray {
 public:
  explicit DesktopTray(std::shared_ptr<DesktopTrayState> state);
  ~DesktopTray() override;
  DesktopTray(const DesktopTray&) = delete;
  DesktopTray& operator=(const DesktopTray&) = delete;

  // Any thread. The title is the label shown beside the icon (XAyatanaLabel), where a host shows one.
  void set_title(const std::string& title) override;
  void set_tooltip(const std::string& tooltip) override;
  void set_icon_state(const TrayIconState& state) override;
  bool shown() const override;

  // The bus name the StatusNotifierItem was registered under.
  [[nodiscard]] const std::string& service_name() const;

 private:
  std::shared_ptr<DesktopTrayState> state_;
};

// Main thread. `session_bus` must be the shared session connection (g_bus_get_sync(G_BUS_TYPE_SESSION)), and
// the menu must come from create_sni_menu. Fails when the PNG cannot be decoded or the item cannot be
// exported. The settings' handlers are called on the main thread.
[[nodiscard]] Result<std::shared_ptr<DesktopTray>> create_desktop_tray(
    GDBusConnection* session_bus, const TraySettings& settings, const DesktopTrayOptions& options = {});

}  // namespace ombrin::gtk
