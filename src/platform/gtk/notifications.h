#pragma once
// Desktop notifications through org.freedesktop.Notifications. Everything happens on the main context
// with asynchronous calls under a time limit, so a server that hangs never holds anyone up. The server's
// capabilities are asked once per server. Where it offers actions, every notice gets a default action
// that tells `on_activated`; only notices of this process count, and each is forgotten once closed.
// A notice with a tag replaces the one of that tag still shown (replaces_id), and a tag can be withdrawn
// (CloseNotification); what is kept per tag is bounded.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk/glib_handles.h"
#include "platform/platform.h"

namespace ombrin::gtk {

// The body as it goes on the wire: invalid UTF-8 replaced, and & < > escaped when the server renders
// markup.
[[nodiscard]] std::string notification_body(const std::string& body, bool server_renders_markup);

// How every notice names its sender, so servers show the application's icon and group its notices.
struct NoticeLook {
  std::string app_name;       // the sender, as servers show it
  std::string open_action;    // the text of the default action, which brings the window forward
  std::string app_icon;       // an icon name servers look up in their theme; empty: none
  GVariantPtr image_data;     // (iiibiiay), for servers whose theme has no such icon; null: none
  std::string desktop_entry;  // the desktop entry's name without ".desktop"; empty: none
};

// The image in the image-data hint's form, (iiibiiay); floating.
[[nodiscard]] GVariant* notice_image_data(GdkPixbuf* image);

class Notifier : public std::enable_shared_from_this<Notifier> {
 public:
  // Main context. `on_activated` runs there when the user clicks one of our notices.
  static std::shared_ptr<Notifier> start(GDBusConnection* bus, std::function<void()> on_activated,
                                         NoticeLook look = {});
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Main context. `done`, when given, is told once the server took the notice (true) or the call failed;
  // a notice replaced by a newer one of its tag before it went out, or withdrawn, counts as failed.
  void show(const Notification& notification, std::function<void(bool shown)> done = {});
  // Main context: closes the notice with that tag, also one still on its way.
  void withdraw(const std::string& tag);
  void set_look(NoticeLook look) { look_ = std::move(look); }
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
  // What is known of the notice of one tag.
  struct Tagged {
    std::uint32_t id = 0;  // the server's id for it; 0 before the first answer
    bool sending = false;
    bool withdrawn = false;       // while sending: close it once its id is known
    std::optional<Waiting> next;  // a newer notice of the tag that came while one was sending
    std::uint64_t made = 0;       // for evicting the oldest tag
  };

  Notifier(GDBusConnection* bus, std::function<void()> on_activated, NoticeLook look);
  void follow();
  void ask_capabilities();
  void send(Waiting waiting, Capabilities capabilities);
  void send_now(const Waiting& waiting, Capabilities capabilities, std::uint32_t replaces);
  void on_sent(const std::string& tag, std::optional<std::uint32_t> id, Capabilities capabilities);
  Tagged& tagged(const std::string& tag);
  void close(std::uint32_t id);
  void remember(std::uint32_t id);

  GObjectPtr<GDBusConnection> bus_;
  std::function<void()> on_activated_;
  NoticeLook look_;
  std::optional<Capabilities> capabilities_;
  bool asking_ = false;
  std::deque<Waiting> waiting_;
  std::deque<std::uint32_t> ours_;
  std::map<std::string, Tagged, std::less<>> tagged_;
  std::uint64_t tags_made_ = 0;
  int in_flight_ = 0;
  guint watch_ = 0, invoked_ = 0, closed_ = 0;
};

}  // namespace ombrin::gtk
