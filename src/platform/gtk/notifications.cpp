/*
 * Shows desktop notices over the D-Bus notification interface and follows the server's answers.
 * start() puts the Notifier in a shared_ptr, and each D-Bus callback holds only a weak pointer, so
 * a signal or answer that arrives after its end does nothing. show() keeps notices in waiting_
 * until GetCapabilities answers. send() then routes each notice: one without a tag goes straight
 * to Notify, and a tagged one replaces its tag's last notice by the server's id, or waits while
 * the tag's previous send is still in flight. Notify answers record ids for clicks in ours_ and
 * for tags in tagged_, and NotificationClosed and a change of server clear them.
 */
#include "platform/gtk/notifications.h"

#include <algorithm>

#include "base/text.h"
#include "platform/gtk/main_context.h"

namespace ombrin::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A server that does not answer within this long is given up on, one call at a time.
constexpr int kCallTimeoutMs = 10000;
// Notices waiting for a server's first answer, and notices of ours remembered for a click: bounded, so a
// server that never answers or never closes costs little.
constexpr std::size_t kMostWaiting = 32;
constexpr std::size_t kMostRemembered = 256;
// Tags whose notice can still be replaced or withdrawn; the oldest is forgotten first.
constexpr std::size_t kMostTagged = 256;

using Weak = std::weak_ptr<Notifier>;

// The destroy callback for the Weak given to each subscription. ask_capabilities' answer calls it
// itself, since that call takes no destroy callback.
void forget(gpointer data) { delete static_cast<Weak*>(data); }

}  // namespace

// The body as valid UTF-8. For a server that renders markup, &, < and > are escaped, so "a<b & c"
// is sent as "a&lt;b &amp; c" and still shows as typed.
std::string notification_body(const std::string& body, bool renders_markup) {
  std::string text = valid_utf8(body);
  if (!renders_markup) return text;
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Packs the image as width, height, rowstride, alpha, bits per sample, channels and then the pixel
// bytes, in the (iiibii ay) shape the image-data hint takes. The variant is floating; notice_look
// sinks it.
GVariant* notice_image_data(GdkPixbuf* image) {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, gdk_pixbuf_read_pixels(image),
                                              gdk_pixbuf_get_byte_length(image), 1);
  return g_variant_new("(iiibii@ay)", gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image),
                       gdk_pixbuf_get_rowstride(image), gdk_pixbuf_get_has_alpha(image),
                       gdk_pixbuf_get_bits_per_sample(image), gdk_pixbuf_get_n_channels(image), bytes);
}

Notifier::Notifier(GDBusConnection* bus, std::function<void()> on_activated, NoticeLook look)
    : bus_(GObjectPtr<GDBusConnection>::ref(bus)),
      on_activated_(std::move(on_activated)),
      look_(std::move(look)) {}

std::shared_ptr<Notifier> Notifier::start(GDBusConnection* bus, std::function<void()> on_activated,
                                          NoticeLook look) {
  // weak_from_this() works only once a shared_ptr owns the object, so follow() is called after
  // construction, never from the constructor.
  std::shared_ptr<Notifier> notifier(new Notifier(bus, std::move(on_activated), std::move(look)));
  notifier->follow();
  return notifier;
}

Notifier::~Notifier() {
  // A zero id means that subscription was never made.
  if (watch_) g_bus_unwatch_name(watch_);
  for (guint subscription : {invoked_, closed_})
    if (subscription) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
}

void Notifier::follow() {
  // Another server may take over at any time: its capabilities are its own, and the ids of the last
  // one's notices mean nothing to it.
  static constexpr auto changed = [](gpointer data) {
    // Runs when the name appears or vanishes. Dropping capabilities_ makes the next notice ask
    // again, and a zero id makes each tag's next notice a new one instead of replacing a notice
    // the new server never saw.
    auto notifier = static_cast<Weak*>(data)->lock();
    if (!notifier) return;
    notifier->capabilities_.reset();
    for (auto& [tag, entry] : notifier->tagged_) entry.id = 0;
  };
  auto appeared = [](GDBusConnection*, const gchar*, const gchar*, gpointer data) { changed(data); };
  auto vanished = [](GDBusConnection*, const gchar*, gpointer data) { changed(data); };
  watch_ = g_bus_watch_name_on_connection(bus_.get(), kService, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared,
                                          vanished, new Weak(weak_from_this()), forget);

  auto invoked = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                    GVariant* parameters, gpointer data) {
    auto notifier = static_cast<Weak*>(data)->lock();
    if (!notifier) return;
    guint32 id = 0;
    const gchar* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // A click on a notice of another program, or of an earlier run of this one, is not ours to act on.
    const bool ours = std::find(notifier->ours_.begin(), notifier->ours_.end(), id) != notifier->ours_.end();
    // Only the "default" action, which send_now adds as the click on the notice itself, runs
    // on_activated.
    if (ours && g_str_equal(action, "default") && notifier->on_activated_) guarded(notifier->on_activated_);
  };
  invoked_ = g_dbus_connection_signal_subscribe(bus_.get(), kService, kInterface, "ActionInvoked", kPath,
                                                nullptr, G_DBUS_SIGNAL_FLAGS_NONE, invoked,
                                                new Weak(weak_from_this()), forget);
  auto closed = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                   GVariant* parameters, gpointer data) {
    auto notifier = static_cast<Weak*>(data)->lock();
    if (!notifier) return;
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    // The reason for the close is read but not used.
    std::erase(notifier->ours_, id);
    // Gone, dismissed or expired: the next notice of its tag is a new one.
    std::erase_if(notifier->tagged_,
                  [&](const auto& entry) { return entry.second.id == id && !entry.second.sending; });
  };
  closed_ = g_dbus_connection_signal_subscribe(bus_.get(), kService, kInterface, "NotificationClosed", kPath,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, closed,
                                               new Weak(weak_from_this()), forget);
}

void Notifier::show(const Notification& notification, std::function<void(bool)> done) {
  // With the capabilities known, the notice goes out at once. done, when given, later learns
  // whether the server took it.
  if (capabilities_) return send({notification, std::move(done)}, *capabilities_);
  // Waiting for the capabilities, a newer notice of a tag stands for the older one.
  if (!notification.tag.empty())
    std::erase_if(waiting_, [&](Waiting& waiting) {
      if (waiting.notification.tag != notification.tag) return false;
      if (waiting.done) waiting.done(false);
      return true;
    });
  // At 32 waiting notices, the oldest is dropped and told false to make room.
  if (waiting_.size() == kMostWaiting) {
    if (waiting_.front().done) waiting_.front().done(false);
    waiting_.pop_front();
  }
  waiting_.push_back({notification, std::move(done)});
  ask_capabilities();
}

void Notifier::ask_capabilities() {
  // Only one GetCapabilities call runs at a time. Notices shown meanwhile join waiting_ and go out
  // with the same answer.
  if (asking_) return;
  asking_ = true;
  auto answered = [](GObject* source, GAsyncResult* result, gpointer data) {
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    auto notifier = static_cast<Weak*>(data)->lock();
    // The reply is taken before the weak pointer is checked, so the call is finished even when the
    // notifier is gone.
    forget(data);
    if (!notifier) return;
    guarded([&] {
      notifier->asking_ = false;
      // Without an answer the notices go out as plain text without actions, which every server takes, and
      // the next notice asks again.
      Capabilities found;
      if (reply) {
        GVariantIter* iter = nullptr;
        g_variant_get(reply.get(), "(as)", &iter);
        for (const gchar* capability = nullptr; g_variant_iter_loop(iter, "&s", &capability);) {
          if (g_str_equal(capability, "body-markup")) found.markup = true;
          if (g_str_equal(capability, "actions")) found.actions = true;
        }
        g_variant_iter_free(iter);
        notifier->capabilities_ = found;
      }
      // The moved-from deque is cleared so waiting_ is empty for certain. A done callback that
      // shows a notice while these are sent then starts a fresh queue.
      auto waiting = std::move(notifier->waiting_);
      notifier->waiting_.clear();
      for (const auto& next : waiting) notifier->send(next, found);
    });
  };
  g_dbus_connection_call(bus_.get(), kService, kPath, kInterface, "GetCapabilities", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, answered,
                         new Weak(weak_from_this()));
}

void Notifier::send(Waiting waiting, Capabilities capabilities) {
  const std::string& tag = waiting.notification.tag;
  // Notify with 0 to replace: the server makes a new notice.
  if (tag.empty()) return send_now(waiting, capabilities, 0);
  Tagged& entry = tagged(tag);
  // The server's id of the last notice of the tag is needed to replace it: a newer one waits for it.
  if (entry.sending) {
    if (entry.next && entry.next->done) entry.next->done(false);
    entry.next = std::move(waiting);
    entry.withdrawn = false;
    return;
  }
  entry.sending = true;
  entry.withdrawn = false;
  send_now(waiting, capabilities, entry.id);
}

void Notifier::send_now(const Waiting& waiting, Capabilities capabilities, std::uint32_t replaces) {
  const std::string summary = valid_utf8(waiting.notification.title);
  const std::string body = notification_body(waiting.notification.body, capabilities.markup);
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // The action list pairs a key with its label, and is sent only to a server that has "actions".
  if (capabilities.actions) {
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", look_.open_action.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (!look_.desktop_entry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(look_.desktop_entry.c_str()));
  if (look_.image_data) g_variant_builder_add(&hints, "{sv}", "image-data", look_.image_data.get());
  // What the answer needs, owned by one Notify call. The answer takes it into a unique_ptr, so it
  // is freed once per call, whatever the reply.
  struct Call {
    Weak notifier;
    bool with_actions;
    Capabilities capabilities;
    std::string tag;
    std::function<void(bool)> done;
  };
  auto answered = [](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Call> call(static_cast<Call*>(data));
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    guarded([&] {
      std::optional<std::uint32_t> id;
      if (reply) {
        guint32 given = 0;
        g_variant_get(reply.get(), "(u)", &given);
        id = given;
      }
      auto notifier = call->notifier.lock();
      if (notifier) {
        // in_flight_ counts Notify calls still unanswered, and is lowered only while the notifier
        // lives.
        --notifier->in_flight_;
        // Only notices sent with actions are remembered, since only they carry the default action
        // a click invokes.
        if (id && call->with_actions) notifier->remember(*id);
      }
      if (call->done) call->done(reply != nullptr);
      // on_sent also runs after a failed call, with no id, so the tag always leaves its sending
      // state.
      if (notifier && !call->tag.empty()) notifier->on_sent(call->tag, id, call->capabilities);
    });
  };
  ++in_flight_;
  g_dbus_connection_call(
      bus_.get(), kService, kPath, kInterface, "Notify",
      g_variant_new("(susssasa{sv}i)", look_.app_name.c_str(), replaces, look_.app_icon.c_str(),
                    summary.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, answered,
      new Call{weak_from_this(), capabilities.actions, capabilities, waiting.notification.tag, waiting.done});
}

void Notifier::on_sent(const std::string& tag, std::optional<std::uint32_t> id, Capabilities capabilities) {
  const auto found = tagged_.find(tag);
  if (found == tagged_.end()) return;  // forgotten meanwhile, for newer tags
  Tagged& entry = found->second;
  entry.sending = false;
  // A failed call keeps the tag's earlier id, so the next notice still replaces the last one
  // shown.
  if (id) entry.id = *id;
  // Withdrawn while in flight: the id just given is closed here, and the tag is forgotten.
  if (entry.withdrawn) {
    if (entry.id) close(entry.id);
    tagged_.erase(found);
    return;
  }
  if (!entry.next) return;
  Waiting next = std::move(*entry.next);
  entry.next.reset();
  // The next notice goes with this call's capabilities, even if capabilities_ has been reset
  // since.
  send(std::move(next), capabilities);
}

void Notifier::withdraw(const std::string& tag) {
  if (tag.empty()) return;
  // Withdrawal reaches every stage of the tag: waiting for capabilities, waiting in next, and in
  // flight.
  std::erase_if(waiting_, [&](Waiting& waiting) {
    if (waiting.notification.tag != tag) return false;
    if (waiting.done) waiting.done(false);
    return true;
  });
  const auto found = tagged_.find(tag);
  if (found == tagged_.end()) return;
  Tagged& entry = found->second;
  if (entry.next) {
    if (entry.next->done) entry.next->done(false);
    entry.next.reset();
  }
  if (entry.sending) {
    entry.withdrawn = true;
    return;
  }
  if (entry.id) close(entry.id);
  tagged_.erase(found);
}

Notifier::Tagged& Notifier::tagged(const std::string& tag) {
  if (const auto found = tagged_.find(tag); found != tagged_.end()) return found->second;
  // At 256 tags, a settled tag goes before one in flight, and among tags in the same state the one
  // with the smallest made goes. With tag A (made 3, in flight) and tag B (made 7, settled), B is
  // forgotten.
  if (tagged_.size() >= kMostTagged) {
    // The oldest settled tag goes first; its notice stays on screen, only no longer replaced or withdrawn.
    auto oldest = tagged_.begin();
    for (auto at = tagged_.begin(); at != tagged_.end(); ++at)
      if (at->second.sending == oldest->second.sending ? at->second.made < oldest->second.made
                                                       : oldest->second.sending)
        oldest = at;
    if (oldest->second.next && oldest->second.next->done) oldest->second.next->done(false);
    tagged_.erase(oldest);
  }
  Tagged& entry = tagged_[tag];
  // made orders tags by the time they were first used, for the eviction above.
  entry.made = ++tags_made_;
  return entry;
}

void Notifier::close(std::uint32_t id) {
  // No answer is awaited, and a failed close changes nothing here.
  g_dbus_connection_call(bus_.get(), kService, kPath, kInterface, "CloseNotification",
                         g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         nullptr, nullptr);
}

void Notifier::remember(std::uint32_t id) {
  // Up to 256 ids; the oldest is forgotten first, and its clicks are then ignored.
  if (ours_.size() == kMostRemembered) ours_.pop_front();
  ours_.push_back(id);
}

}  // namespace ombrin::gtk
