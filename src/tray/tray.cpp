/*
 * Builds the tray. It creates the menu, wraps the restart, update and quit items in
 * TrackedMenuItem, and registers the update item as UpdateItem state. It then creates the icon,
 * whose menu events go to a TrayMenuHandler that owns the tracked items.
 */
#include "tray/tray.h"

#include <thread>

#include "tray/menu_handler.h"
#include "tray/tray_icon.h"
#include "update/state.h"

namespace ombrin {
namespace {

Result<std::shared_ptr<TrackedMenuItem>> tracked_item(const Menu& menu, const char* id) {
  MenuItemHandle item = menu.item(id);
  // A missing id fails the whole build here, so the handler never receives an empty slot.
  if (!item) return fail(std::string("The tray menu has no item \"") + id + "\".");
  return std::make_shared<TrackedMenuItem>(std::move(item));
}

}  // namespace

// Nothing joins a detached thread, so the body must not refer to the caller's stack.
void start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

Status build_tray(App& app, TrayActions actions) {
  auto menu = app.platform().create_menu({
      {"open", "Open Ombrin"},
      {"restart", kRestartIdleText},
      {"update", "Check for updates"},
      {"", ""},  // separator
      {"quit", kQuitIdleText},
  });
  if (!menu) return fail(menu.error());

  TrayMenuItems items;
  // The ids match those given to create_menu above. Each slot is filled in turn, and the first
  // missing item ends the build.
  for (auto [slot, id] :
       {std::pair{&items.restart, "restart"}, {&items.update, "update"}, {&items.quit, "quit"}}) {
    auto item = tracked_item(**menu, id);
    if (!item) return fail(item.error());
    *slot = *item;
  }

  app.manage(UpdateItem{items.update});
  // "Check for updates" is only the text the item is created with.
  refresh_update_item(app);

  return app.platform().create_tray(TraySettings{
      .id = "main",
      .png = embedded::tray_icon_png,
      .tooltip = "Ombrin",
      .menu = *menu,
      .menu_on_left_click = true,
      .on_menu_event = TrayMenuHandler(app, std::move(items), std::move(actions)),
  });
}

}  // namespace ombrin
