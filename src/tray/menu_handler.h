#pragma once
// What a click on each tray menu item does.

#include <memory>
#include <string>

#include "tray/tracked_item.h"
#include "tray/tray.h"

namespace ombrin {

inline constexpr const char* kRestartIdleText = "Restart the daemon";
inline constexpr const char* kRestartBusyText = "Restarting the daemon\u2026";
inline constexpr const char* kQuitIdleText = "Quit Ombrin and stop the daemon";
inline constexpr const char* kQuitBusyText = "Stopping the daemon\u2026";

struct TrayMenuItems {
  std::shared_ptr<TrackedMenuItem> restart;
  std::shared_ptr<TrackedMenuItem> update;
  std::shared_ptr<TrackedMenuItem> quit;
};

// Runs on the main thread and returns at once: slow work goes to a thread of its own.
// Clicks on an item that is disabled are ignored.
class TrayMenuHandler {
 public:
  TrayMenuHandler(App& app, TrayMenuItems items, TrayActions actions);
  void operator()(const std::string& item_id) const;

 private:
  // Disables the item and shows the busy text, then starts the body; when no thread can be
  // started, puts the item back so it is not left disabled for good.
  void start_busy(TrackedMenuItem& item, const char* busy_text, const char* idle_text,
                  std::function<void()> body) const;

  App* app_;
  TrayMenuItems items_;
  std::shared_ptr<const TrayActions> actions_;
};

}  // namespace ombrin
