#pragma once
// The tray menu on Linux, served over com.canonical.dbusmenu. Build it on the main thread;
// afterwards its items may be changed from any thread, and each change is carried out on the
// main context that was current when the menu was built.

#include <libdbusmenu-glib/menuitem.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ombrin::gtk {

struct SniMenuShared;
struct SniMenuItemState;

struct MenuEntryView {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<bool> checked;
};

class SniMenu final : public Menu {
 public:
  explicit SniMenu(std::shared_ptr<SniMenuShared> shared);
  ~SniMenu() override;
  SniMenu(const SniMenu&) = delete;
  SniMenu& operator=(const SniMenu&) = delete;

  // Null for an unknown id and for separators.
  [[nodiscard]] MenuItemHandle item(std::string_view id) const override;

  // Main thread: the root of the dbusmenu tree, owned by this menu.
  [[nodiscard]] DbusmenuMenuitem* root() const;
  // Main thread: receives the id of every clicked item that is enabled at that moment.
  void set_click_handler(std::function<void(const std::string& item_id)> handler);
  // Main thread: called when a host is about to show the menu.
  void set_opening_handler(std::function<void()> handler);

  // Main thread, for a menu the item shows itself: the entries as hosts see them now (a separator has an
  // empty id), the opening handler, and a click, delivered only for an enabled item.
  [[nodiscard]] std::vector<MenuEntryView> entries() const;
  void opening() const;
  void click(const std::string& id) const;

 private:
  std::shared_ptr<SniMenuShared> shared_;
};

// Main thread. Items are created enabled and without access keys; an entry with an empty id
// is a separator. Fails for two items with the same id.
[[nodiscard]] Result<std::shared_ptr<SniMenu>> create_sni_menu(const std::vector<MenuEntry>& entries);

}  // namespace ombrin::gtk
