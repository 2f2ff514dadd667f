/*
 * Builds the page's update status JSON and the tray item's label from the shared UpdateState
 * record. Both functions read the record with its lock held and do the outward work, serializing
 * or setting the menu item, only after releasing it. refresh_update_item picks a label by testing
 * installed, pending, installing and when_idle in that order. set_update_item skips apps that hold
 * no UpdateItem or whose handle tests false.
 */
#include "update/state.h"

#include <nlohmann/json.hpp>

#include "daemon/layout.h"

namespace ombrin {

std::string update_status(App& app) {
  // A null version pointer yields an empty "current" string.
  const std::string* version = APP_VERSION.get();
  nlohmann::ordered_json status;
  status["current"] = version ? *version : std::string();
  // Assumes the app holds an UpdateState, because the pointer is dereferenced without a check.
  auto& state = *app.state<UpdateState>();
  {
    std::lock_guard guard(state.lock);
    status["canUpdate"] = is_installed();
    // Absent optionals become JSON null, so the object always has all seven keys.
    status["available"] = state.pending ? nlohmann::ordered_json(state.pending->version) : nullptr;
    status["notes"] =
        state.pending && state.pending->notes ? nlohmann::ordered_json(*state.pending->notes) : nullptr;
    status["whenIdle"] = state.when_idle;
    status["installing"] = state.installing;
    status["error"] = state.error ? nlohmann::ordered_json(*state.error) : nullptr;
  }
  return status.dump();
}

void refresh_update_item(App& app) {
  std::string text;
  bool enabled = true;
  auto& state = *app.state<UpdateState>();
  {
    std::lock_guard guard(state.lock);
    if (!is_installed()) {
      text = "Updates come with the installed app";
      enabled = false;
    } else if (!state.pending) {
      text = "Check for updates";
      // With nothing pending, the check item is still disabled while an install runs.
      enabled = !state.installing;
    } else if (state.installing) {
      text = "Installing Ombrin " + state.pending->version + "\u2026";
      enabled = false;
    } else if (state.when_idle) {
      text = "Ombrin " + state.pending->version + " goes in when Streams are idle";
    } else {
      text = "Install Ombrin " + state.pending->version;
    }
  }
  // Called after the lock is released, so the menu item is not updated while the record is locked.
  set_update_item(app, text, enabled);
}

void set_update_item(App& app, const std::string& text, bool enabled) {
  auto* holder = app.state<UpdateItem>();
  if (!holder || !holder->item) return;
  holder->item->set_text(text);
  holder->item->set_enabled(enabled);
}

}  // namespace ombrin
