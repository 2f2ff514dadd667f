#pragma once
// The application layer: owns the daemon supervisor, the updater and the board watcher, built once by the
// setup step, and turns what they report into the window, the tray, its menu and notifications.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "app/commands.h"
#include "app/tracked_item.h"
#include "base/thread.h"
#include "daemon/supervisor.h"
#include "platform/platform.h"
#include "update/updater.h"
#include "watch/board_watcher.h"

namespace ombrin {

inline constexpr const char* kRestartIdleText = "Restart the daemon";
inline constexpr const char* kRestartBusyText = "Restarting the daemon\u2026";
inline constexpr const char* kQuitIdleText = "Quit Ombrin and stop the daemon";
inline constexpr const char* kQuitBusyText = "Stopping the daemon\u2026";
inline constexpr const char* kAutostartText = "Start Ombrin at login";
// How long a start at login waits for a tray host before it shows the window, asking this often.
inline constexpr std::chrono::milliseconds kTrayWaitAtLogin{8000};
inline constexpr std::chrono::milliseconds kTrayWaitStep{250};
// Announced to the page whenever the update status changes.
inline constexpr const char* kUpdateStatusEvent = "ombrin-update-status";

// What the application is built from: the build's version and its collaborators outside.
struct AppOptions {
  std::string version;
  // Chooses where the daemon's code comes from and copies it; runs once, in the setup step.
  std::function<DaemonLocation()> prepare_daemon;
  // Whether this copy updates itself (the installed application), given where its daemon comes from.
  std::function<bool(const DaemonLocation&)> is_installed;
  DaemonTimings daemon_timings;
  // The updater's reach outside: feed, backup, download, install and its pause. The application adds the
  // daemon stop, the restart and the exit, and its thread starter.
  UpdaterServices updater_services;
  UpdateDelays update_delays;
  BoardSource board_source;
  Pause pause;
  ThreadStarter start_thread;
  std::span<const std::uint8_t> tray_png;
  // The AppImage this copy runs from, when it is one: an update replaces that file and restarts it.
  std::optional<std::filesystem::path> appimage;
  // The running program, and the autostart entry that would start it at login.
  std::optional<std::filesystem::path> executable;
  std::filesystem::path autostart_entry;
  // This start came from that entry: it stays in the tray when a host shows the icon, or one does within
  // kTrayWaitAtLogin.
  bool started_at_login = false;
};

class Application {
 public:
  Application(Platform& platform, AppOptions options);
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The setup step, on the main thread once the event loop runs: prepares the daemon's files, builds the
  // window and the tray, then starts the update loop and the daemon thread. Fails when the window or a
  // thread cannot be made.
  [[nodiscard]] Status setup();

  // Main thread, from the shell.
  void on_second_instance();
  // A click on one of our notices brings the window up, as the tray's open item does.
  void on_notification_activated();
  // Hides the window instead while a tray host shows the icon; answers whether the close was prevented.
  [[nodiscard]] bool on_close_requested(Window& window);
  [[nodiscard]] Result<std::string> on_command(const CommandCall& call) const;
  void on_menu_event(const std::string& item_id);

  // What the subsystems report, shown to the user; any thread.
  void on_board(const BoardReport& report);
  void on_update_change(const std::optional<UpdateNotice>& notice);

 private:
  Status build_tray();
  void show_unless_in_tray();
  void render_update_item();
  // The program an autostart entry names: the installed one only.
  [[nodiscard]] std::optional<std::filesystem::path> autostart_program() const;
  void toggle_autostart();
  void render_autostart_item();
  void start_busy(TrackedMenuItem& item, const char* busy_text, const char* idle_text,
                  std::string thread_name, std::function<void()> body);
  // Thread bodies.
  void run_daemon_thread();
  void restart_daemon();
  void stop_and_quit();

  Platform& platform_;
  AppOptions options_;

  // Built once by setup, then only used.
  std::optional<DaemonSupervisor> daemon_;
  std::optional<Updater> updater_;
  std::optional<BoardWatcher> watcher_;
  CommandTable commands_;
  WindowHandle window_;
  TrayHandle tray_;
  std::shared_ptr<TrackedMenuItem> restart_item_, update_item_, autostart_item_, quit_item_;
  bool installed_ = false;

  // The daemon thread's alone: the count the window and the tray show now.
  std::optional<std::size_t> shown_count_;
};

}  // namespace ombrin
