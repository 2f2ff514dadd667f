#pragma once
// When Ombrin looks for a newer release, and what it does with the answer.

#include <chrono>
#include <functional>

#include "shell/app.h"
#include "update/feed.h"

namespace ombrin {

struct UpdateDelays {
  std::chrono::milliseconds first_check = std::chrono::seconds(20);
  std::chrono::milliseconds between_checks = std::chrono::seconds(1800);
  std::chrono::milliseconds up_to_date_shown = std::chrono::seconds(6);
};

// What the checks take from outside. Production registers nothing and gets the defaults (the compiled-in
// feed over HTTPS, is_installed, real sleeps); tests register their own with app.manage() first.
struct UpdateCheckHooks {
  std::function<FeedOutcome()> check_feed = check_release_feed;
  std::function<bool()> installed;                       // unset: is_installed
  std::function<void(std::chrono::milliseconds)> sleep;  // unset: sleep this thread
  UpdateDelays delays;
};

// Runs one check on this thread and records its outcome; answers whether a release is pending after it.
bool check_for_update(App& app);
// Body of the update-loop thread: never returns in an installed copy; a development run never checks.
void update_loop(App& app);
// Body of the thread started by a click on the tray's update item.
void check_now(App& app);

}  // namespace ombrin
