#include "platform/gtk/sni_watcher.h"

#include <algorithm>

#include "platform/gtk/main_context.h"

namespace ombrin::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// Setup waits this long at most for a watcher that does not answer.
constexpr int kStartTimeoutMs = 1000;
constexpr int kCallTimeoutMs = 5000;

using Weak = std::weak_ptr<WatcherLink>;

void forget(gpointer data) { delete static_cast<Weak*>(data); }

template <class F>
void with_link(gpointer data, F&& body) {
  if (auto link = static_cast<Weak*>(data)->lock()) guarded([&] { body(*link); });
}

std::string name_owner(GDBusConnection* bus, const char* name) {
  GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner",
                                                g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"),
                                                G_DBUS_CALL_FLAGS_NONE, kStartTimeoutMs, nullptr, nullptr));
  if (!reply) return {};
  const gchar* owner = nullptr;
  g_variant_get(reply.get(), "(&s)", &owner);
  return owner;
}

GVariant* host_property_call() {
  return g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered");
}

bool host_in(GVariant* reply) {
  GVariantPtr value;
  GVariant* raw = nullptr;
  g_variant_get(reply, "(v)", &raw);
  value.reset(raw);
  return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) &&
         g_variant_get_boolean(value.get());
}

}  // namespace

WatcherLink::WatcherLink(GDBusConnection* bus, std::string service_name, WatcherRetry retry)
    : bus_(GObjectPtr<GDBusConnection>::ref(bus)), service_name_(std::move(service_name)), retry_(retry) {}

std::shared_ptr<WatcherLink> WatcherLink::start(GDBusConnection* bus, std::string service_name,
                                                WatcherRetry retry) {
  std::shared_ptr<WatcherLink> link(new WatcherLink(bus, std::move(service_name), retry));
  // Followed before the first registration, so that a host that comes meanwhile is not missed.
  link->follow();
  link->register_now();
  return link;
}

WatcherLink::~WatcherLink() {
  if (retry_source_) g_source_remove(retry_source_);
  if (watch_) g_bus_unwatch_name(watch_);
  for (guint subscription : {host_added_, host_removed_})
    if (subscription) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription);
}

// Once, while the application starts: whether the icon is shown must be known before the window can be
// closed, since closing hides the window only while it is.
void WatcherLink::register_now() {
  owner_ = name_owner(bus_.get(), kWatcherName);
  if (owner_.empty()) return;
  GVariantPtr registered(
      g_dbus_connection_call_sync(bus_.get(), owner_.c_str(), kWatcherPath, kWatcherName,
                                  "RegisterStatusNotifierItem", g_variant_new("(s)", service_name_.c_str()),
                                  nullptr, G_DBUS_CALL_FLAGS_NONE, kStartTimeoutMs, nullptr, nullptr));
  if (!registered) return;  // followed up by on_owner, which tries again
  registered_with_ = owner_;
  GVariantPtr host(g_dbus_connection_call_sync(bus_.get(), owner_.c_str(), kWatcherPath,
                                               "org.freedesktop.DBus.Properties", "Get", host_property_call(),
                                               G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kStartTimeoutMs,
                                               nullptr, nullptr));
  has_host_ = host && host_in(host.get());
  update_shown();
}

void WatcherLink::follow() {
  auto appeared = [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    with_link(data, [&](WatcherLink& link) { link.on_owner(owner); });
  };
  auto vanished = [](GDBusConnection*, const gchar*, gpointer data) {
    with_link(data, [](WatcherLink& link) { link.on_owner(""); });
  };
  watch_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared,
                                          vanished, new Weak(weak_from_this()), forget);
  // Matched on any sender and checked here against the owner known now: a match on the watcher's name
  // would drop what comes before the bus library has learnt who owns it.
  auto host_changed = [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                         const gchar* signal, GVariant*, gpointer data) {
    const bool added = g_str_equal(signal, "StatusNotifierHostRegistered");
    with_link(data, [&](WatcherLink& link) {
      if (link.owner_.empty() || sender == nullptr || link.owner_ != sender) return;
      // One host leaving does not mean none is left.
      if (added)
        link.set_host(true);
      else
        link.ask_for_host();
    });
  };
  host_added_ = g_dbus_connection_signal_subscribe(
      bus_.get(), nullptr, kWatcherName, "StatusNotifierHostRegistered", kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, host_changed, new Weak(weak_from_this()), forget);
  host_removed_ = g_dbus_connection_signal_subscribe(
      bus_.get(), nullptr, kWatcherName, "StatusNotifierHostUnregistered", kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, host_changed, new Weak(weak_from_this()), forget);
}

void WatcherLink::on_owner(const std::string& owner) {
  owner_ = owner;
  if (owner_.empty()) {
    // A watcher that restarts forgets its items: the next one is told about ours.
    registered_with_.clear();
    has_host_ = false;
    update_shown();
    return;
  }
  if (registered_with_ == owner_) return;
  if (retry_source_) {
    g_source_remove(retry_source_);
    retry_source_ = 0;
  }
  try_register(0);
}

// A registration in flight, or one waiting to be tried again, for the watcher that owned the name then.
struct WatcherLink::Attempt {
  Weak link;
  std::string owner;
  int number;
};

void WatcherLink::try_register(int attempt) {
  auto answered = [](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Attempt> call(static_cast<Attempt*>(data));
    GErrorOut error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out()));
    if (auto link = call->link.lock()) guarded([&] { link->on_register_answer(*call, bool(error)); });
  };
  g_dbus_connection_call(bus_.get(), owner_.c_str(), kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", service_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kCallTimeoutMs, nullptr, answered, new Attempt{weak_from_this(), owner_, attempt});
}

void WatcherLink::on_register_answer(const Attempt& call, bool failed) {
  if (call.owner != owner_) return;  // that watcher has gone meanwhile
  if (!failed) {
    registered_with_ = call.owner;
    ask_for_host();
    return;
  }
  // Most likely a watcher that owns its name but has not exported its object yet.
  if (call.number + 1 >= retry_.attempts) return;
  const auto delay = std::min(retry_.longest_delay, retry_.first_delay * (1 << std::min(call.number, 10)));
  auto again = [](gpointer data) -> gboolean {
    const auto* next = static_cast<const Attempt*>(data);
    if (auto link = next->link.lock())
      guarded([&] {
        link->retry_source_ = 0;
        if (link->owner_ == next->owner && link->registered_with_ != link->owner_)
          link->try_register(next->number);
      });
    return G_SOURCE_REMOVE;
  };
  retry_source_ = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), again,
                                     new Attempt{weak_from_this(), call.owner, call.number + 1},
                                     [](gpointer data) { delete static_cast<Attempt*>(data); });
}

void WatcherLink::ask_for_host() {
  if (registered_with_.empty()) return;
  auto answered = [](GObject* source, GAsyncResult* result, gpointer data) {
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
    with_link(data, [&](WatcherLink& link) { link.set_host(reply && host_in(reply.get())); });
    forget(data);
  };
  g_dbus_connection_call(bus_.get(), registered_with_.c_str(), kWatcherPath,
                         "org.freedesktop.DBus.Properties", "Get", host_property_call(),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, answered,
                         new Weak(weak_from_this()));
}

void WatcherLink::set_host(bool present) {
  has_host_ = present;
  update_shown();
}

void WatcherLink::update_shown() {
  const bool now = !registered_with_.empty() && has_host_;
  if (shown_.exchange(now) != now && on_change_) on_change_();
}

}  // namespace ombrin::gtk
