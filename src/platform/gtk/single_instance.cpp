/*
 * Finds out whether another copy is running, over the session bus. It asks the bus for the owner
 * of the identifier, then asks that owner's unique name for DescribeAll on the org.gtk.Actions
 * interface, at the path made from the identifier. Having no bus connection or no owner gives
 * none. Only a timeout or no-reply error on the second call gives silent; any other outcome gives
 * answers.
 */
#include "platform/gtk/single_instance.h"

#include <gio/gio.h>

#include <algorithm>

#include "platform/gtk/glib_handles.h"

namespace ombrin::gtk {
namespace {

// Where GApplication exports itself: "dev.quorvane.app" at "/dev/quorvane/app".
std::string object_path(std::string identifier) {
  // Object paths allow no dots or dashes: "a.b-c" becomes "/a/b_c".
  std::replace(identifier.begin(), identifier.end(), '.', '/');
  std::replace(identifier.begin(), identifier.end(), '-', '_');
  return "/" + identifier;
}

}  // namespace

RunningCopy find_running_copy(const std::string& identifier, std::chrono::milliseconds limit) {
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return RunningCopy::none;
  const int timeout = static_cast<int>(limit.count());
  GVariantPtr owner(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      g_variant_new("(s)", identifier.c_str()), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, timeout,
      nullptr, nullptr));
  if (!owner) return RunningCopy::none;
  const gchar* unique_name = nullptr;
  g_variant_get(owner.get(), "(&s)", &unique_name);
  GErrorOut error;
  // Sent to the owner's unique name, so the process holding the name right now is the one asked,
  // and the reply itself is not needed.
  GVariantPtr actions(g_dbus_connection_call_sync(bus.get(), unique_name, object_path(identifier).c_str(),
                                                  "org.gtk.Actions", "DescribeAll", nullptr, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, timeout, nullptr, error.out()));
  // Only a copy that could not answer in time is silent; any answer, a refusal included, is an answer.
  if (error && (error.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
                error.matches(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
                error.matches(G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT)))
    return RunningCopy::silent;
  return RunningCopy::answers;
}

}  // namespace ombrin::gtk
