#pragma once
// The desktop backend on GTK 3 and WebKitGTK: one GtkApplication keyed by the identifier,
// web-view windows, the page-command bridge, the tray and notifications over D-Bus.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/gtk/glib_handles.h"
#include "platform/gtk/notifications.h"
#include "platform/platform.h"

namespace ombrin::gtk {

class GtkPlatform : public Platform {
 public:
  GtkPlatform();
  ~GtkPlatform() override;

  Result<int> run(const ShellConfig& config, ShellHooks hooks) override;
  // Once run() has ended and every thread of the application with it: starts the new copy when a restart
  // was asked, or answers the exit status. With `watch`, this process lets go of its name and its windows
  // and answers what `watch` does with the new copy's program; without, it becomes the new copy.
  using WatchNewCopy = std::function<int(const std::filesystem::path& program)>;
  [[nodiscard]] int finish(int status, const WatchNewCopy& watch = {});
  void post(Task task) override;
  void post_after(std::chrono::milliseconds delay, Task task) override;
  void exit(int code) override;
  void restart(const std::optional<std::filesystem::path>& program) override;
  Result<WindowHandle> create_window(const WindowSettings& settings) override;
  Result<MenuHandle> create_menu(const std::vector<MenuEntry>& entries) override;
  Result<TrayHandle> create_tray(const TraySettings& settings) override;
  void notify(const Notification& notification) override;
  bool starts_at_login() const override;
  Status start_at_login(const LoginStart& start) override;
  Status stop_starting_at_login() override;
  void withdraw(const std::string& tag) override;

  // Backend internals used by the window and the scheme handlers.
  const ShellConfig& config() const { return config_; }
  const ShellHooks& hooks() const { return hooks_; }
  void forget_window(const std::string& label);
  // The page schemes, in a web context the window made for its page.
  void register_schemes(WebKitWebContext* context);

 private:
  static gint on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                              gpointer self);
  void run_setup();
  void deliver_last_notices();
  // Main thread: the notifier, made with the first notice or withdrawal; null without a session bus.
  Notifier* notifier();
  [[nodiscard]] NoticeLook notice_look() const;

  // Where this copy was started from, taken at start: an update swaps a new copy in at that path, and a
  // restart must start the new one, not follow the running file to where it was moved.
  std::optional<std::filesystem::path> executable_;
  // A GtkApplication, or a plain GApplication for a start without a display that can only hand over.
  GObjectPtr<GApplication> application_;
  ShellConfig config_;
  ShellHooks hooks_;
  bool setup_done_ = false;

  std::mutex lock_;
  // Windows stay alive while GTK shows them; the handles given out only ask for changes.
  std::map<std::string, WindowHandle, std::less<>> windows_;
  std::optional<int> exit_code_;
  std::atomic<bool> restart_requested_{false};
  std::shared_ptr<Notifier> notifier_;                    // main thread, made with the first notification
  GObjectPtr<GdkPixbuf> app_image_;                       // main thread: the tray's image, for notices
  std::optional<std::filesystem::path> restart_program_;  // set before restart_requested_
};

}  // namespace ombrin::gtk
