#include "platform/gtk/gtk_platform.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/environment.h"
#include "base/single_instance.h"
#include "base/text.h"
#include "platform/gtk/desktop_tray.h"
#include "platform/gtk/glib_handles.h"
#include "platform/gtk/login_entry.h"
#include "platform/gtk/main_context.h"
#include "platform/gtk/notifications.h"
#include "platform/gtk/single_instance.h"
#include "platform/gtk/sni_menu.h"
#include "platform/gtk/web_window.h"

namespace ombrin::gtk {
namespace {

constexpr std::chrono::seconds kLastNoticesLimit{2};
// The image notices carry where no icon theme has the application's icon.
constexpr int kNoticeImageSize = 64;

gboolean run_queued(gpointer raw) {
  post(g_main_context_default(), std::move(*static_cast<Task*>(raw)));
  return G_SOURCE_REMOVE;
}

void free_queued(gpointer raw) { delete static_cast<Task*>(raw); }

// Runs the task from the main loop, after whatever it is doing now.
void queue(Task task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_queued, new Task(std::move(task)), free_queued);
}

// A request to end from the system (a logout, a kill, Ctrl-C in a terminal) ends the run as closing the
// window does: every thread of ours ends before the process, and the daemon runs on.
gboolean on_end_signal(gpointer raw) {
  static_cast<GtkPlatform*>(raw)->exit(0);
  return G_SOURCE_CONTINUE;
}

// The shared session connection, or null without a session bus.
GObjectPtr<GDBusConnection> session_bus() {
  GErrorOut error;
  return GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
}

}  // namespace

GtkPlatform::GtkPlatform() : executable_(running_executable()) {}

GtkPlatform::~GtkPlatform() = default;

Result<int> GtkPlatform::run(const ShellConfig& config, ShellHooks hooks) {
  config_ = config;
  hooks_ = std::move(hooks);
  // WebKit's memory pressure monitor reads the system's memory figures every few seconds for the whole run,
  // page or none: the largest cost of a hidden Ombrin. A hidden window lets its page go instead. Set before
  // any thread could read the environment; a value the user set stands.
  setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", 0);
  // A second start hands over without a display of its own (one started from a terminal, say): the
  // display is needed only once this start is the first.
  const bool display = gtk_init_check(nullptr, nullptr);
  const char* id = config_.identifier.c_str();
  application_ = GObjectPtr<GApplication>::adopt(
      display ? G_APPLICATION(gtk_application_new(id, G_APPLICATION_HANDLES_COMMAND_LINE))
              : g_application_new(id, G_APPLICATION_HANDLES_COMMAND_LINE));
  if (!application_) return fail("could not create the application");

  // A running copy that does not take the hand-over in time learns nothing of this start, which ends.
  if (find_running_copy(config_.identifier, kHandOverAcceptLimit) == RunningCopy::silent) {
    if (hooks_.on_running_copy_silent) guarded(hooks_.on_running_copy_silent);
    return 0;
  }
  GErrorOut error;
  if (!g_application_register(application_.get(), nullptr, error.out()))
    return fail(error ? error.message() : "the single-instance name could not be registered");
  char program[] = "ombrin";
  char* argv[] = {program, nullptr};
  if (g_application_get_is_remote(application_.get())) return g_application_run(application_.get(), 1, argv);
  if (!display) {
    return fail("cannot open the display " + (config_.display.empty() ? std::string("(DISPLAY is not set)")
                                                                      : valid_utf8(config_.display)));
  }

  g_signal_connect(application_.get(), "command-line", G_CALLBACK(on_command_line), this);
  std::vector<guint> signal_sources;
  for (const int end_signal : {SIGTERM, SIGINT, SIGHUP})
    signal_sources.push_back(g_unix_signal_add(end_signal, on_end_signal, this));
  const int status = g_application_run(application_.get(), 1, argv);
  for (const guint source : signal_sources) g_source_remove(source);
  deliver_last_notices();
  std::lock_guard guard(lock_);
  return exit_code_.value_or(status);
}

int GtkPlatform::finish(int status, const WatchNewCopy& watch) {
  if (!restart_requested_) return status;
  // Let go of the single-instance name before the new copy asks for it.
  if (GDBusConnection* bus = application_ ? g_application_get_dbus_connection(application_.get()) : nullptr)
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
  std::optional<std::filesystem::path> started;
  {
    std::lock_guard guard(lock_);
    started = restart_program_ ? restart_program_ : executable_;
  }
  const std::string target = started ? started->string() : "";
  if (!target.empty() && watch) {
    // Nothing of this copy stays on screen while it waits for the new one.
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) gtk_widget_hide(GTK_WIDGET(item->data));
    g_list_free(windows);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
    std::fflush(nullptr);
    return watch(*started);
  }
  if (!target.empty()) {
    std::fflush(nullptr);
    char* args[] = {const_cast<char*>(target.c_str()), nullptr};
    execv(target.c_str(), args);
  }
  std::fprintf(stderr, "Ombrin could not restart itself: %s\n", std::strerror(errno));
  return 1;
}

// A notice raised just before the end (the daemon could not be stopped, say) still reaches the server,
// within a limit: an exit never waits long for a server that does not answer.
void GtkPlatform::deliver_last_notices() {
  if (!notifier_) return;
  const auto deadline = std::chrono::steady_clock::now() + kLastNoticesLimit;
  while (notifier_->busy() && std::chrono::steady_clock::now() < deadline) {
    // Wakes the iteration up now and then, so the deadline is seen even when nothing arrives.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(
        tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
}

gint GtkPlatform::on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                                  gpointer raw) {
  auto* self = static_cast<GtkPlatform*>(raw);
  if (g_application_command_line_get_is_remote(command_line)) {
    // A second start handed over: its arguments and folder are ignored.
    if (self->hooks_.on_second_instance) guarded(self->hooks_.on_second_instance);
    return 0;
  }
  if (!self->setup_done_) {
    self->setup_done_ = true;
    g_application_hold(application);
    queue([self] { self->run_setup(); });
  }
  return 0;
}

void GtkPlatform::run_setup() {
  if (hooks_.setup) (void)hooks_.setup();  // a failed setup has asked for its own exit
  g_application_release(application_.get());
}

void GtkPlatform::post(Task task) { gtk::post(g_main_context_default(), std::move(task)); }

void GtkPlatform::post_after(std::chrono::milliseconds delay, Task task) {
  gtk::post_after(g_main_context_default(), delay, std::move(task));
}

void GtkPlatform::exit(int code) {
  {
    std::lock_guard guard(lock_);
    if (!exit_code_) exit_code_ = code;
  }
  queue([this] {
    if (application_) g_application_quit(application_.get());
  });
}

void GtkPlatform::restart(const std::optional<std::filesystem::path>& program) {
  {
    std::lock_guard guard(lock_);
    restart_program_ = program;
  }
  restart_requested_ = true;
  exit(0);
}

Result<WindowHandle> GtkPlatform::create_window(const WindowSettings& settings) {
  auto window = WebWindow::create(*this, GTK_APPLICATION(application_.get()), settings);
  if (!window) return fail(window.error());
  std::lock_guard guard(lock_);
  windows_[settings.label] = *window;
  return WindowHandle(*window);
}

void GtkPlatform::forget_window(const std::string& label) {
  WindowHandle last;  // released outside the lock
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  last = std::move(it->second);
  windows_.erase(it);
}

Result<MenuHandle> GtkPlatform::create_menu(const std::vector<MenuEntry>& entries) {
  auto menu = create_sni_menu(entries);
  if (!menu) return fail(menu.error());
  return MenuHandle(*menu);
}

Result<TrayHandle> GtkPlatform::create_tray(const TraySettings& settings) {
  const auto bus = session_bus();
  if (!bus) return fail("there is no session bus for a tray icon");
  auto tray = create_desktop_tray(bus.get(), settings);
  if (!tray) return fail(tray.error());
  // The tray's image is the application's: notices carry it too.
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (loader && gdk_pixbuf_loader_write(loader.get(), settings.png.data(), settings.png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr))
    if (GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get()))
      app_image_ = GObjectPtr<GdkPixbuf>::adopt(
          gdk_pixbuf_scale_simple(decoded, kNoticeImageSize, kNoticeImageSize, GDK_INTERP_HYPER));
  if (notifier_) notifier_->set_look(notice_look());
  return TrayHandle(*tray);
}

// The installed icon by name where the theme has it (servers look it up in theirs), else the image itself.
NoticeLook GtkPlatform::notice_look() const {
  NoticeLook look;
  look.app_name = valid_utf8(config_.name);
  look.open_action = valid_utf8(config_.open_action);
  look.desktop_entry = valid_utf8(config_.identifier);
  GdkScreen* screen = gdk_screen_get_default();
  if (screen && gtk_icon_theme_has_icon(gtk_icon_theme_get_for_screen(screen), look.desktop_entry.c_str()))
    look.app_icon = look.desktop_entry;
  else if (app_image_)
    look.image_data.reset(g_variant_ref_sink(notice_image_data(app_image_.get())));
  return look;
}

Notifier* GtkPlatform::notifier() {
  if (!notifier_) {
    const auto bus = session_bus();
    if (!bus) return nullptr;
    notifier_ = Notifier::start(
        bus.get(),
        [this] {
          if (hooks_.on_notification_activated) hooks_.on_notification_activated();
        },
        notice_look());
  }
  return notifier_.get();
}

bool GtkPlatform::starts_at_login() const { return login_entry_present(config_.login_entry); }

Status GtkPlatform::start_at_login(const LoginStart& start) {
  return write_login_entry(config_.login_entry, start);
}

Status GtkPlatform::stop_starting_at_login() { return remove_login_entry(config_.login_entry); }

void GtkPlatform::notify(const Notification& notification) {
  post([this, notification] {
    if (Notifier* shown = notifier()) shown->show(notification);
  });
}

void GtkPlatform::withdraw(const std::string& tag) {
  post([this, tag] {
    if (Notifier* shown = notifier()) shown->withdraw(tag);
  });
}

}  // namespace ombrin::gtk
