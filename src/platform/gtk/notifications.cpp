#include "platform/gtk/notifications.h"

#include "base/handles.h"
#include "base/text.h"
#include "platform/gtk/main_context.h"

namespace ombrin::gtk {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Asked on every call rather than cached: the server may be replaced at any time, and a cache
// shared between threads would need a lock that concurrent notifications then wait on.
bool server_renders_markup(GDBusConnection* bus) {
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                                  G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return false;
  g_autofree const gchar** capabilities = nullptr;
  g_variant_get(reply, "(^a&s)", &capabilities);
  for (auto** capability = capabilities; capability && *capability; ++capability)
    if (g_str_equal(*capability, "body-markup")) return true;
  return false;
}

}  // namespace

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

void send_notification(GDBusConnection* bus, const Notification& notification) {
  if (!bus) return;
  const std::string summary = valid_utf8(notification.title);
  const std::string text = notification_body(notification.body, server_renders_markup(bus));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  GVariant* arguments = g_variant_new("(susssasa{sv}i)", "Ombrin", 0u, "dialog-information", summary.c_str(),
                                      text.c_str(), &actions, &hints, -1);
  g_autoptr(GVariant) reply =
      g_dbus_connection_call_sync(bus, kService, kPath, kInterface, "Notify", arguments,
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  // Nothing to do with the answer: the notification is never updated or withdrawn.
}

}  // namespace ombrin::gtk
