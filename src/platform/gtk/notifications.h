#pragma once
// Desktop notifications through org.freedesktop.Notifications. Everything happens on the main context
// with asynchronous calls under a time limit, so a server that hangs never holds anyone up. The server's
// capabilities are asked once per server. Where it offers actions, every notice gets a default action
// that tells `on_activated`; only notices of this process count, and each is forgotten once closed.

#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/handles.h"
#include "platform/platform.h"

namespace ombrin::gtk {

// The body as it goes on the wire: invalid UTF-8 replaced, and & < > escaped when the server renders
// markup.
[[nodiscard]] std::string notification_body(const std::string& body, bool server_renders_markup);

class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  // Main context. `on_activated` runs there when the user clicks one of our notices.
  static std::shared_ptr<Notifier> start(GDBusConnection* bus, std::function<void()> on_activated);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Main context. `done`, when given, is told once the server took the notice (true) or the call failed.
  void show(const Notification& notification, std::function<void(bool shown)> done = {});
  // Notices waiting or on their way to the server: a process that ends now would lose them.
  [[nodiscard]] bool busy() const { return !waiting_.empty() || in_flight_ > 0; }

 private:
  struct Capabilities {
    bool markup = false;
    bool actions = false;
  };
  struct Waiting {
    Notification notification;
    std::function<void(bool)> done;
  };

  Notifier(GDBusConnection* bus, std::function<void()> on_activated);
  void follow();
  void ask_capabilities();
  void send(const Waiting& waiting, Capabilities capabilities);
  void remember(std::uint32_t id);

  GObjectPtr<GDBusConnection> bus_;
  std::function<void()> on_activated_;
  std::optional<Capabilities> capabilities_;
  bool asking_ = false;
  std::deque<Waiting> waiting_;
  std::deque<std::uint32_t> ours_;
  int in_flight_ = 0;
  guint watch_ = 0, invoked_ = 0, closed_ = 0;
};

}  // namespace ombrin::gtk
