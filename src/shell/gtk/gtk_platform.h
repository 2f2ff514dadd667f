#pragma once
// The desktop backend on GTK 3 and WebKitGTK: one GtkApplication keyed by the identifier,
// web-view windows, the page-command bridge, the tray and notifications over D-Bus.

#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "shell/platform.h"

namespace ombrin::gtk {

class GtkPlatform final : public Platform {
 public:
  GtkPlatform();
  ~GtkPlatform() override;

  Result<int> run(const ShellConfig& config, ShellHooks hooks) override;
  void dispatch(std::function<void()> task) override;
  bool is_main_thread() const override;
  void exit(int code) override;
  void restart() override;
  std::optional<std::filesystem::path> resource_dir() const override;
  Result<WindowHandle> create_window(const WindowSettings& settings) override;
  WindowHandle find_window(std::string_view label) override;
  Result<MenuHandle> create_menu(const std::vector<MenuEntry>& entries) override;
  Status create_tray(const TraySettings& settings) override;
  TrayHandle find_tray(std::string_view id) override;
  void notify(const std::string& title, const std::string& body) override;

  // Backend internals used by the window and the scheme handlers.
  const ShellConfig& config() const { return config_; }
  const ShellHooks& hooks() const { return hooks_; }
  void forget_window(const std::string& label);
  // Runs the task now when on the main thread, else posts it there.
  void on_main(std::function<void()> task);

 private:
  static gint on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                              gpointer self);
  void run_setup();
  void register_schemes();

  std::thread::id main_thread_;
  std::optional<std::filesystem::path> executable_;
  GtkApplication* application_ = nullptr;
  ShellConfig config_;
  ShellHooks hooks_;
  bool setup_done_ = false;

  std::mutex lock_;
  std::map<std::string, WindowHandle, std::less<>> windows_;
  std::map<std::string, TrayHandle, std::less<>> trays_;
  std::optional<int> exit_code_;
  std::atomic<bool> restart_requested_{false};
};

}  // namespace ombrin::gtk
