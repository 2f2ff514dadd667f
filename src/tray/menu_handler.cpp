/*
 * Dispatches tray menu clicks by item id. "open" shows the window on the calling thread. "update",
 * "restart" and "quit" hand their work to actions_->start_thread. Restart and quit go through
 * start_busy, which disables the item and shows busy text before the thread starts, and restores
 * both if starting throws.
 */
#include "tray/menu_handler.h"

#include <exception>

namespace ombrin {

TrayMenuHandler::TrayMenuHandler(App& app, TrayMenuItems items, TrayActions actions)
    : app_(&app),
      items_(std::move(items)),
      actions_(std::make_shared<const TrayActions>(std::move(actions))) {}

void TrayMenuHandler::operator()(const std::string& item_id) const {
  App& app = *app_;
  if (item_id == "open") {
    actions_->show_main_window(app);
  } else if (item_id == "update") {
    if (!items_.update->enabled()) return;
    try {
      // The lambda copies the shared actions_ pointer, so the actions stay alive while the thread
      // runs. The item is not disabled here because check_now labels it itself.
      actions_->start_thread([&app, actions = actions_] { actions->check_now(app); });
    } catch (const std::exception&) {
      // No thread, no check; the item was not touched, so the user can simply try again.
    }
  } else if (item_id == "restart") {
    start_busy(*items_.restart, kRestartBusyText, kRestartIdleText,
               [&app, actions = actions_, item = items_.restart] { actions->restart_daemon(app, item); });
  } else if (item_id == "quit") {
    start_busy(*items_.quit, kQuitBusyText, kQuitIdleText,
               [&app, actions = actions_] { actions->stop_and_quit(app); });
  }
}

void TrayMenuHandler::start_busy(TrackedMenuItem& item, const char* busy_text, const char* idle_text,
                                 std::function<void()> body) const {
  // A click on an item that an earlier click already disabled is dropped here.
  if (!item.enabled()) return;
  item.set_enabled(false);
  item.set_text(busy_text);
  try {
    actions_->start_thread(std::move(body));
  } catch (const std::exception&) {
    item.set_text(idle_text);
    item.set_enabled(true);
  }
}

}  // namespace ombrin
