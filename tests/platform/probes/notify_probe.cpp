// Sends notifications the way the application does, for the notification bus tests:
//   notify_probe [--activate] <title> <body> [<title> <body>]...
// A worker thread hands every pair to the main loop at once; once every call is answered (or failed) it
// prints "answered <n> shown <k>". With --activate it then waits for a click on one of them and prints
// "activated". Exits 0.

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/main_context.h"
#include "platform/gtk/notifications.h"

int main(int argc, char** argv) {
  int first = 1;
  const bool wait_for_click = argc > 1 && std::string(argv[1]) == "--activate";
  if (wait_for_click) ++first;
  std::vector<ombrin::Notification> notices;
  for (int i = first; i + 1 < argc; i += 2) notices.push_back({argv[i], argv[i + 1]});

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [loop] { g_main_loop_quit(loop); };
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    std::printf("answered 0 shown 0\n");
    return 0;
  }
  auto notifier = ombrin::gtk::Notifier::start(bus, [&] {
    std::printf("activated\n");
    std::fflush(stdout);
    quit();
  });
  std::size_t answered = 0, shown = 0;
  std::thread sender([&] {
    for (const auto& notice : notices)
      ombrin::gtk::post(g_main_context_default(), [&, notice] {
        notifier->show(notice, [&](bool ok) {
          ++answered;
          if (ok) ++shown;
          if (answered < notices.size()) return;
          std::printf("answered %zu shown %zu\n", answered, shown);
          std::fflush(stdout);
          if (!wait_for_click) quit();
        });
      });
  });
  g_main_loop_run(loop);
  sender.join();
  notifier.reset();
  g_object_unref(bus);
  g_main_loop_unref(loop);
  return 0;
}
