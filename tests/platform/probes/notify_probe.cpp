// Sends notifications through the session bus for the notification bus tests:
//   notify_probe <title> <body> [<title> <body>]...
// Each pair goes out from a thread of its own, all at once; exits 0 when every call returned.

#include <thread>
#include <vector>

#include "platform/gtk/notifications.h"

int main(int argc, char** argv) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  std::vector<std::thread> senders;
  for (int i = 1; i + 1 < argc; i += 2)
    senders.emplace_back([bus, title = argv[i], body = argv[i + 1]] {
      ombrin::gtk::send_notification(bus, {title, body});
    });
  for (auto& sender : senders) sender.join();
  return 0;
}
