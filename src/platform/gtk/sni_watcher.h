#pragma once
// Keeps a StatusNotifierItem registered with whatever org.kde.StatusNotifierWatcher is on the bus: at start,
// when a watcher appears later (panels and autostarted programs race at login), and when it restarts. A
// new watcher may own its name a moment before it exports its object, so a refused registration is tried
// again for a while. Main context only, but shown() may be asked from any thread.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/gtk/glib_handles.h"

namespace ombrin::gtk {

struct WatcherRetry {
  std::chrono::milliseconds first_delay{250};
  std::chrono::milliseconds longest_delay{4000};
  int attempts = 40;
};

class WatcherLink : public std::enable_shared_from_this<WatcherLink> {
 public:
  // Registers `service_name` at once when a watcher answers (waiting a moment at most), then follows it.
  static std::shared_ptr<WatcherLink> start(GDBusConnection* bus, std::string service_name,
                                            WatcherRetry retry = {});
  ~WatcherLink();
  WatcherLink(const WatcherLink&) = delete;
  WatcherLink& operator=(const WatcherLink&) = delete;

  // The item is registered with a watcher that has a tray host: the host shows it.
  [[nodiscard]] bool shown() const { return shown_.load(); }
  // Called on the main context whenever shown() changes.
  void set_on_change(std::function<void()> on_change) { on_change_ = std::move(on_change); }

 private:
  WatcherLink(GDBusConnection* bus, std::string service_name, WatcherRetry retry);
  void register_now();
  void follow();
  void on_owner(const std::string& owner);
  struct Attempt;
  void try_register(int attempt);
  void on_register_answer(const Attempt& call, bool failed);
  void ask_for_host();
  void set_host(bool present);
  void update_shown();

  GObjectPtr<GDBusConnection> bus_;
  std::string service_name_;
  WatcherRetry retry_;
  std::string owner_;            // the watcher's unique name now; empty while there is none
  std::string registered_with_;  // the watcher that took the item
  bool has_host_ = false;
  guint watch_ = 0;
  guint host_added_ = 0, host_removed_ = 0;
  guint retry_source_ = 0;
  std::atomic<bool> shown_{false};
  std::function<void()> on_change_;
};

}  // namespace ombrin::gtk
