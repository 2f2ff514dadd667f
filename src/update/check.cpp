/*
 * Runs release-feed checks and records each outcome in the shared UpdateState under its lock, then
 * refreshes the tray's update item and may notify. check_for_update runs one check, update_loop is
 * the periodic background thread, and check_now handles a click by installing a release that is
 * already pending instead of checking again. Hooks registered as app state replace the feed, the
 * install probe and sleep. Any left unset fall back to the real ones.
 */
#include "update/check.h"

#include <thread>

#include "daemon/layout.h"
#include "update/install.h"
#include "update/state.h"

namespace ombrin {
namespace {

UpdateCheckHooks hooks_of(App& app) {
  UpdateCheckHooks hooks;
  // Registered hooks are copied and then each empty function is filled in, so a test may replace
  // only some of them.
  if (const auto* registered = app.state<UpdateCheckHooks>()) hooks = *registered;
  if (!hooks.check_feed) hooks.check_feed = check_release_feed;
  if (!hooks.installed) hooks.installed = [] { return is_installed(); };
  if (!hooks.sleep) hooks.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  return hooks;
}

bool check_with(App& app, const UpdateCheckHooks& hooks) {
  FeedOutcome outcome = hooks.check_feed();
  std::optional<std::string> announce;
  bool pending_now = false;
  auto& state = *app.state<UpdateState>();
  {
    std::lock_guard guard(state.lock);
    if (!outcome) {
      // A failed check keeps any pending release recorded earlier; only the error text changes.
      state.error = "Could not check for updates: " + outcome.error();
    } else {
      if (*outcome) {
        if (!state.pending) announce = (*outcome)->version;
        // A later answer replaces the recorded release even when one is already pending.
        state.pending = std::move(**outcome);
      }
      state.error.reset();
    }
    pending_now = state.pending.has_value();
  }
  refresh_update_item(app);
  // Only the check that filled an empty record announces, so overlapping checks announce a release once.
  if (announce) {
    app.platform().notify(
        "Ombrin " + *announce + " is ready",
        "Install it from the tray or the note in the window. Streams mid-turn are picked up "
        "again after.");
  }
  return pending_now;
}

}  // namespace

bool check_for_update(App& app) { return check_with(app, hooks_of(app)); }

void update_loop(App& app) {
  const UpdateCheckHooks hooks = hooks_of(app);
  if (!hooks.installed()) return;
  // With default delays, the first check comes 20 seconds after start and each later one 1800
  // seconds after the previous one ends.
  hooks.sleep(hooks.delays.first_check);
  while (true) {
    (void)check_with(app, hooks);
    hooks.sleep(hooks.delays.between_checks);
  }
}

void check_now(App& app) {
  const UpdateCheckHooks hooks = hooks_of(app);
  // A development run never checks; its item stays disabled even if a click slips through.
  if (!hooks.installed()) {
    refresh_update_item(app);
    return;
  }
  bool pending = false;
  {
    auto& state = *app.state<UpdateState>();
    std::lock_guard guard(state.lock);
    pending = state.pending.has_value();
  }
  if (pending) {
    install_pending(app);
    return;
  }
  set_update_item(app, "Checking for updates\u2026", false);
  if (check_with(app, hooks)) return;
  // This text is shown only when nothing is pending, for delays.up_to_date_shown (six seconds by
  // default). Then refresh_update_item relabels the item from the recorded state.
  set_update_item(app, "Ombrin is up to date", true);
  hooks.sleep(hooks.delays.up_to_date_shown);
  refresh_update_item(app);
}

}  // namespace ombrin
