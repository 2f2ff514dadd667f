// Runs the desktop tray for the tray's bus tests: the StatusNotifierItem on the session bus, and with
// --gtk (GTK started on $DISPLAY) the menu the item shows itself and the XEmbed icon.
//
//   sni_probe [--gtk] [--grace-ms N]
//
// Prints "ready <bus name>" once the item is exported, "click <item id>" for every menu event, "opening"
// when a host is about to show the menu, and "activate" when a host activated the item and no menu could be
// shown. Reads commands from standard input on a worker thread, so every change crosses over to the main
// loop as it does in the application:
//   text <item id> <text>   enable <item id> 0|1   check <item id> 0|1   tooltip <text>   title <text>
//   badge <text>   dimmed <badge text>   quit
//   shown   (prints "shown 1" while a tray host shows the item, else "shown 0")
// Exits 3 with the error on standard error when the tray cannot be built.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/tray_icon.h"
#include "platform/gtk/desktop_tray.h"
#include "platform/gtk/sni_menu.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string rest_of(std::istringstream& words) {
  std::string rest;
  std::getline(words >> std::ws, rest);
  return rest;
}

void apply(const std::string& line, ombrin::gtk::SniMenu& menu, ombrin::gtk::DesktopTray& tray) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "text" || command == "enable" || command == "check") {
    std::string id;
    words >> id;
    auto item = menu.item(id);
    if (!item) return say("no item " + id);
    if (command == "text")
      item->set_text(rest_of(words));
    else if (command == "enable")
      item->set_enabled(rest_of(words) == "1");
    else
      item->set_checked(rest_of(words) == "1");
  } else if (command == "tooltip") {
    tray.set_tooltip(rest_of(words));
  } else if (command == "title") {
    tray.set_title(rest_of(words));
  } else if (command == "badge" || command == "dimmed") {
    tray.set_icon_state({.badge = rest_of(words), .dimmed = command == "dimmed"});
  } else if (command == "shown") {
    say(std::string("shown ") + (tray.shown() ? "1" : "0"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  ombrin::gtk::DesktopTrayOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--gtk" && !gtk_init_check(nullptr, nullptr)) {
      std::fprintf(stderr, "no display\n");
      return 2;
    }
    if (arg == "--grace-ms" && i + 1 < argc) options.grace = std::chrono::milliseconds(std::atoi(argv[++i]));
  }
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 2;
  }
  auto menu = ombrin::gtk::create_sni_menu({{"open", "Open Ombrin"},
                                            {"restart", "Restart the daemon"},
                                            {"update", "Check for updates"},
                                            {"autostart", "Start Ombrin at login", false},
                                            {"", ""},
                                            {"quit", "Quit Ombrin and stop the daemon"}});
  if (!menu) {
    std::fprintf(stderr, "%s\n", menu.error().c_str());
    return 3;
  }
  auto tray = ombrin::gtk::create_desktop_tray(
      bus,
      ombrin::TraySettings{.id = "main",
                           .title = "Ombrin",
                           .png = ombrin::embedded::tray_icon_png,
                           .tooltip = "Ombrin",
                           .menu = *menu,
                           .menu_on_left_click = true,
                           .on_menu_event = [](const std::string& id) { say("click " + id); },
                           .on_menu_opening = [] { say("opening"); },
                           .on_activate = [] { say("activate"); }},
      options);
  if (!tray) {
    std::fprintf(stderr, "%s\n", tray.error().c_str());
    return 3;
  }
  say("ready " + (*tray)->service_name());

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread reader([&] {
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") apply(line, **menu, **tray);
    // Through the loop itself: a quit before g_main_loop_run() starts would be lost.
    g_idle_add(
        [](gpointer data) {
          g_main_loop_quit(static_cast<GMainLoop*>(data));
          return G_SOURCE_REMOVE;
        },
        loop);
  });
  g_main_loop_run(loop);
  reader.join();
  g_main_loop_unref(loop);
  return 0;
}
