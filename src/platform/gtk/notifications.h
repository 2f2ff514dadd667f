#pragma once
// Desktop notifications through org.freedesktop.Notifications, called over GDBus directly:
// GDBus connections are thread-safe, so calls from several threads never wait for each other.

#include <gio/gio.h>

#include <string>

#include "platform/platform.h"

namespace ombrin::gtk {

// Shows one notification from app "Ombrin" with the icon "dialog-information". Any thread;
// blocks until the notification server has answered. Every failure is swallowed; a null bus
// does nothing. Where the server renders body markup, & < > in the body are escaped so the
// text shows literally.
void send_notification(GDBusConnection* bus, const Notification& notification);

// The body as it goes on the wire: invalid UTF-8 replaced, and & < > escaped when the
// server renders markup.
[[nodiscard]] std::string notification_body(const std::string& body, bool server_renders_markup);

}  // namespace ombrin::gtk
