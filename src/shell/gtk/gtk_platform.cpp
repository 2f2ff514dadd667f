/*
 * Implements the GTK backend. run() initialises GTK, builds a GtkApplication that handles command
 * lines, and blocks in its loop. The first local command line holds the application, registers the
 * schemes and queues setup, and setup's end releases that hold. exit() keeps the first code it is
 * given and queues the quit; restart() sets a flag that makes run() exec the program again once
 * the loop ends. Windows and trays live in maps keyed by label or id, guarded by lock_.
 */
#include "shell/gtk/gtk_platform.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/gtk/notifications.h"
#include "shell/gtk/sni_menu.h"
#include "shell/gtk/sni_tray.h"
#include "shell/gtk/web_window.h"

namespace ombrin::gtk {
namespace {

// Gives nullopt when /proc/self/exe cannot be resolved, so resource_dir() and restart then have no
// executable path.
std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

// GLib source callback. It runs the heap task once, and G_SOURCE_REMOVE ends the source, after
// which GLib calls free_task to delete the task.
gboolean run_task(gpointer raw) {
  (*static_cast<std::function<void()>*>(raw))();
  return G_SOURCE_REMOVE;
}

void free_task(gpointer raw) { delete static_cast<std::function<void()>*>(raw); }

// The shared session connection, or null without a session bus. The caller owns a reference.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  // The error text is dropped; callers only test the result for null.
  if (error) g_error_free(error);
  return bus;
}

}  // namespace

// main_thread_ is the constructing thread, so is_main_thread() is only right when the platform is
// built on the thread that later calls run().
GtkPlatform::GtkPlatform() : main_thread_(std::this_thread::get_id()), executable_(running_executable()) {}

GtkPlatform::~GtkPlatform() {
  if (application_) g_object_unref(application_);
}

Result<int> GtkPlatform::run(const ShellConfig& config, ShellHooks hooks) {
  config_ = config;
  hooks_ = std::move(hooks);
  // If GTK cannot start, the error names the DISPLAY value, or says that DISPLAY is not set.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open the display ") + (display ? display : "(DISPLAY is not set)"));
  }
  application_ = gtk_application_new(config_.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  if (!application_) return fail("could not create the application");
  g_signal_connect(application_, "command-line", G_CALLBACK(on_command_line), this);

  // A fixed one-element argv is passed, so the process's real arguments never reach GApplication.
  char program[] = "ombrin";
  char* argv[] = {program, nullptr};
  const int status = g_application_run(G_APPLICATION(application_), 1, argv);

  if (restart_requested_) {
    // Let go of the single-instance name before the new copy asks for it.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(application_)))
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
    const char* appimage = std::getenv("APPIMAGE");
    // A non-empty APPIMAGE variable comes first, then the canonical executable found at
    // construction; if neither exists, no exec is tried.
    const std::string target = appimage && *appimage ? appimage : executable_ ? executable_->string() : "";
    if (!target.empty()) {
      // Flushes stdio buffers first, because execv replaces the process without flushing them.
      std::fflush(nullptr);
      char* args[] = {const_cast<char*>(target.c_str()), nullptr};
      execv(target.c_str(), args);
    }
    // Reached only when execv failed or there was no target; run() then answers 1.
    std::fprintf(stderr, "Ombrin could not restart itself: %s\n", std::strerror(errno));
    return 1;
  }
  std::lock_guard guard(lock_);
  // A code given to exit() takes precedence over the loop's own status.
  return exit_code_.value_or(status);
}

gint GtkPlatform::on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                                  gpointer raw) {
  auto* self = static_cast<GtkPlatform*>(raw);
  if (g_application_command_line_get_is_remote(command_line)) {
    // A second start handed over: its arguments and folder are ignored.
    if (self->hooks_.on_second_instance) self->hooks_.on_second_instance();
    return 0;
  }
  // setup_done_ makes a later local command line skip setup.
  if (!self->setup_done_) {
    self->setup_done_ = true;
    // The hold keeps the application from returning out of run() while setup is still queued;
    // run_setup() releases it.
    g_application_hold(application);
    self->register_schemes();
    // Setup is queued instead of run inside the signal handler, so it runs from the event loop.
    self->dispatch([self] { self->run_setup(); });
  }
  return 0;
}

void GtkPlatform::run_setup() {
  if (hooks_.setup) (void)hooks_.setup();  // a failed setup has asked for its own exit
  g_application_release(G_APPLICATION(application_));
}

// The heap task belongs to the idle source: free_task deletes it when the source is removed. Tasks
// run in order on the default main context.
void GtkPlatform::dispatch(std::function<void()> task) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

void GtkPlatform::on_main(std::function<void()> task) {
  // On the main thread the task runs synchronously, before on_main returns.
  if (is_main_thread()) {
    task();
  } else {
    dispatch(std::move(task));
  }
}

bool GtkPlatform::is_main_thread() const { return std::this_thread::get_id() == main_thread_; }

void GtkPlatform::exit(int code) {
  {
    std::lock_guard guard(lock_);
    // Only the first code is kept; later exit() calls still queue a quit but do not change the
    // status.
    if (!exit_code_) exit_code_ = code;
  }
  dispatch([this] {
    if (application_) g_application_quit(G_APPLICATION(application_));
  });
}

void GtkPlatform::restart() {
  // The flag is set before exit() queues the quit, so run() sees it once the loop returns.
  restart_requested_ = true;
  exit(0);
}

std::optional<std::filesystem::path> GtkPlatform::resource_dir() const {
  if (!executable_) return std::nullopt;
  return executable_->parent_path();
}

Result<WindowHandle> GtkPlatform::create_window(const WindowSettings& settings) {
  auto window = WebWindow::create(*this, application_, settings);
  if (!window) return fail(window.error());
  std::lock_guard guard(lock_);
  // A window created with an existing label replaces the earlier map entry.
  windows_[settings.label] = *window;
  return WindowHandle(*window);
}

WindowHandle GtkPlatform::find_window(std::string_view label) {
  std::lock_guard guard(lock_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void GtkPlatform::forget_window(const std::string& label) {
  // Declared before the guard so it is destroyed after the guard unlocks; the window's destructor
  // never runs while lock_ is held.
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

Status GtkPlatform::create_tray(const TraySettings& settings) {
  GDBusConnection* bus = session_bus();
  if (!bus) return fail("there is no session bus for a tray icon");
  auto tray = create_sni_tray(bus, settings);
  // The reference from session_bus() is dropped as soon as create_sni_tray returns, whether it
  // succeeded or not.
  g_object_unref(bus);
  if (!tray) return fail(tray.error());
  std::lock_guard guard(lock_);
  trays_[settings.id] = *tray;
  return {};
}

TrayHandle GtkPlatform::find_tray(std::string_view id) {
  std::lock_guard guard(lock_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

void GtkPlatform::notify(const std::string& title, const std::string& body) {
  GDBusConnection* bus = session_bus();
  // Without a session bus the notification is silently dropped.
  if (!bus) return;
  send_notification(bus, title, body);
  g_object_unref(bus);
}

}  // namespace ombrin::gtk
