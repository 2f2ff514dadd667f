// Sends notifications the way the application does, for the notification bus tests:
//   notify_probe [--activate] [--look] STEP...
// where a STEP is a notice, <title> <body>, or "-t <tag>" (the tag of the next notice), "-w <tag>" (a
// withdrawal), or "-a" (wait until the notices so far are answered). A worker thread hands every step to the
// main loop in order, at once but for those waits; once every notice is
// answered (or failed) it prints "answered <n> shown <k>". With --look the notices carry the application's
// desktop entry and its image. With --activate it then waits for a click on one of them and prints
// "activated". Exits 0.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/tray_icon.h"
#include "platform/gtk/main_context.h"
#include "platform/gtk/notifications.h"

namespace {

struct Withdrawal {
  std::string tag;
};
struct AwaitAnswers {};
using Step = std::variant<ombrin::Notification, Withdrawal, AwaitAnswers>;

// How every notice of the application names its sender.
ombrin::gtk::NoticeLook named_look() {
  ombrin::gtk::NoticeLook look;
  look.app_name = "Ombrin";
  look.open_action = "Open Ombrin";
  return look;
}

// The look GtkPlatform gives where no icon theme has the application's icon.
ombrin::gtk::NoticeLook app_look() {
  ombrin::gtk::NoticeLook look = named_look();
  look.desktop_entry = "dev.quorvane.app";
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const auto png = ombrin::embedded::tray_icon_png;
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    GdkPixbuf* image =
        gdk_pixbuf_scale_simple(gdk_pixbuf_loader_get_pixbuf(loader), 64, 64, GDK_INTERP_HYPER);
    look.image_data.reset(g_variant_ref_sink(ombrin::gtk::notice_image_data(image)));
    g_object_unref(image);
  }
  g_object_unref(loader);
  return look;
}

}  // namespace

int main(int argc, char** argv) {
  bool wait_for_click = false, look = false;
  std::vector<Step> steps;
  std::size_t notices = 0;
  std::string tag;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--activate") {
      wait_for_click = true;
    } else if (arg == "--look") {
      look = true;
    } else if (arg == "-t" && i + 1 < argc) {
      tag = argv[++i];
    } else if (arg == "-a") {
      steps.emplace_back(AwaitAnswers{});
    } else if (arg == "-w" && i + 1 < argc) {
      steps.emplace_back(Withdrawal{argv[++i]});
    } else if (i + 1 < argc) {
      steps.emplace_back(ombrin::Notification{arg, argv[++i], tag});
      tag.clear();
      ++notices;
    }
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto quit = [loop] { g_main_loop_quit(loop); };
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    std::printf("answered 0 shown 0\n");
    return 0;
  }
  auto notifier = ombrin::gtk::Notifier::start(
      bus,
      [&] {
        std::printf("activated\n");
        std::fflush(stdout);
        quit();
      },
      look ? app_look() : named_look());
  std::atomic<std::size_t> answered = 0;
  std::size_t shown = 0, sent = 0;
  // Main thread: every step was handed over; the report waits for that and for every answer.
  bool all_handed = false;
  auto report_when_done = [&] {
    if (!all_handed || answered < notices) return;
    std::printf("answered %zu shown %zu\n", answered.load(), shown);
    std::fflush(stdout);
    if (!wait_for_click) quit();
  };
  std::thread sender([&] {
    for (const auto& step : steps) {
      if (std::holds_alternative<AwaitAnswers>(step)) {
        while (answered < sent) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      if (std::holds_alternative<ombrin::Notification>(step)) ++sent;
      ombrin::gtk::post(g_main_context_default(), [&, step] {
        if (const auto* withdrawal = std::get_if<Withdrawal>(&step))
          return notifier->withdraw(withdrawal->tag);
        notifier->show(std::get<ombrin::Notification>(step), [&](bool ok) {
          if (ok) ++shown;
          ++answered;
          report_when_done();
        });
      });
    }
    ombrin::gtk::post(g_main_context_default(), [&] {
      all_handed = true;
      report_when_done();
    });
  });
  g_main_loop_run(loop);
  sender.join();
  // Withdrawals made on the last answers are on their way out.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  notifier.reset();
  g_object_unref(bus);
  g_main_loop_unref(loop);
  return 0;
}
