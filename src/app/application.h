#pragma once
// The application layer: owns the daemon supervisor, the updater and the board watcher, built once by the
// setup step, and turns what they report into the window, the tray, its menu and notifications.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include "app/commands.h"
#include "app/render.h"
#include "app/settings.h"
#include "app/tracked_item.h"
#include "base/thread.h"
#include "daemon/supervisor.h"
#include "platform/platform.h"
#include "update/updater.h"
#include "watch/board_watcher.h"
#include "watch/fetch_board.h"

namespace ombrin {

// Announced to the page whenever the update status changes.
inline constexpr const char* kUpdateStatusEvent = "ombrin-update-status";
// How long a start at login waits for a tray host before it shows the window, asking this often.
inline constexpr std::chrono::milliseconds kTrayWaitAtLogin{8000};
inline constexpr std::chrono::milliseconds kTrayWaitStep{250};

// One request for the daemon's board at the port, with the key.
using BoardFetch =
    std::function<std::expected<Board, BoardFailure>(std::uint16_t port, const std::string& key)>;

// What the application is built from: the build's version and its collaborators outside.
struct AppOptions {
  std::string version;
  // Chooses where the daemon's code comes from and copies it; runs once, in the setup step.
  std::function<DaemonLocation()> prepare_daemon;
  // Whether this copy updates itself (the installed application), given where its daemon comes from.
  std::function<bool(const DaemonLocation&)> is_installed;
  // Where Ombrin and the daemon meet, or the setting that keeps them apart (nothing is launched then).
  std::expected<DaemonSite, UnusableSetting> site;
  ScriptEnvironment scripts;
  DaemonTimings daemon_timings;
  BoardFetch fetch_board;
  // The updater's reach outside: feed, backup, download, install and its pause. The application adds the
  // daemon stop, the restart and the exit, and its thread starter.
  UpdaterServices updater_services;
  UpdateDelays update_delays;
  // How long the update item tells how a check ended ("Ombrin is up to date", or that it failed).
  std::chrono::milliseconds check_shown_for = std::chrono::seconds(6);
  // Every wait of the application's threads, and how they start; a stop ends them all.
  Pause pause;
  ThreadStarter start_thread;
  std::stop_token stop;
  WhenStopped when_stopped;
  std::span<const std::uint8_t> tray_png;
  // The AppImage this copy runs from, when it is one: an update replaces that file and restarts it.
  std::optional<std::filesystem::path> appimage;
  // The running program, which a start at login starts.
  std::optional<std::filesystem::path> executable;
  // This start came from that entry: it stays in the tray when a host shows the icon, or one does within
  // kTrayWaitAtLogin.
  bool started_at_login = false;
  // Told once, when the setup step has the window and the tray (or found no tray host): this copy came up.
  std::function<void()> came_up;
  // This copy was put back after that version did not start.
  std::optional<std::string> rolled_back;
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
  // The window's page could not be shown: the local page says why.
  void on_page_trouble(const PageTrouble& trouble);
  // Hides the window instead while a tray host shows the icon; answers whether the close was prevented.
  [[nodiscard]] bool on_close_requested(Window& window);
  [[nodiscard]] Result<std::string> on_command(const CommandCall& call) const;
  void on_menu_event(const std::string& item_id);

  // What the subsystems report, shown to the user; any thread.
  void on_health(const DaemonHealth& health);
  void on_board(const BoardReport& report);
  void on_update_change(const UpdateChange& change);

  // After the run: the version an update swapped in and asked to be started, if any.
  [[nodiscard]] std::optional<std::string> restarted_into() const;
  // The installed folder or AppImage an update replaces.
  [[nodiscard]] std::optional<std::filesystem::path> install_path() const;

 private:
  Status build_tray();
  void show_unless_in_tray();
  void render_update_item();
  // Main thread: the update item tells how a check ended, for a while.
  void show_check_outcome(CheckOutcome outcome, bool manual);
  // The program an autostart entry names: the installed one only.
  [[nodiscard]] std::optional<std::filesystem::path> autostart_program() const;
  void toggle_autostart();
  void render_autostart_item();
  void start_busy(TrackedMenuItem& item, const std::string& busy_text, std::string thread_name,
                  std::function<void()> body);
  // Main thread: what the window, the title and the tray show of the daemon and its count.
  void show_health(const DaemonHealth& health);
  void show_count(std::size_t open_asks);
  void render_status();
  void render_restart_item();
  void show_local_page(const std::string& reason);
  // The user asked for the window: a daemon page that could not be shown is tried again.
  void bring_window_forward();
  // Asks the daemon for its board and hands what came to the watcher.
  PollAnswer poll_board(std::uint16_t port, const std::string& key);
  // Thread bodies.
  void run_daemon_thread();
  void restart_daemon(bool start);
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
  mutable std::mutex restart_lock_;
  std::optional<std::string> restarted_into_;

  // The main thread's alone: what is shown now.
  DaemonHealth health_;
  std::optional<std::size_t> count_;
  std::string shown_page_;  // the daemon's page the window shows; empty on the local page
  bool been_ready_ = false, outage_told_ = false;
  // Why the window shows the local page although the daemon is ready.
  std::optional<PageTrouble::Kind> page_trouble_;
  std::optional<StatusView> shown_;
  // How the last check ended, while the update item tells it; the count tells a newer one from an older.
  std::optional<CheckOutcome> check_shown_;
  unsigned check_shown_count_ = 0;
};

}  // namespace ombrin
