#pragma once
// The one seam between the application and the desktop it runs on.
// Every handle method may be called from any thread: off the main thread the
// implementation carries the request over to the main thread and returns at once.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ombrin {

// Work carried over to the main thread; it may own what it captures.
using Task = std::move_only_function<void()>;

struct WindowSettings {
  std::string label;
  std::string content;  // app-local asset path, e.g. "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool dark = false;
  // The colour behind the page while it draws, 0xRRGGBB; none: the theme's.
  std::optional<std::uint32_t> background;
  // Hidden this long, the window lets its page go (the web view and its web process) and loads the last
  // address again when it is shown; a page with edits or one that asks to stay is kept. Zero: never.
  std::chrono::milliseconds release_after{0};
};

class Window {
 public:
  virtual ~Window() = default;
  [[nodiscard]] virtual const std::string& label() const = 0;
  virtual void set_title(const std::string& title) = 0;
  virtual void show() = 0;
  virtual void unminimize() = 0;
  virtual void focus() = 0;
  virtual void hide() = 0;
  // Runs the script in the document the window currently shows; never waits for it. The last script since
  // the last navigate() runs again when a released page is brought back.
  virtual void evaluate_script(const std::string& script) = 0;
  // Fails only when the window can no longer be navigated (it was destroyed). A released page is not
  // loaded now: the address is the one it comes back with.
  [[nodiscard]] virtual Status navigate(const std::string& url) = 0;
  // Dispatches a DOM event of that name at the page's window, so a page that listens asks again at once
  // instead of polling; nothing while the page loads or is released (a page asks when it loads).
  virtual void announce(const std::string& event) = 0;
};
using WindowHandle = std::shared_ptr<Window>;

class MenuItem {
 public:
  virtual ~MenuItem() = default;
  [[nodiscard]] virtual const std::string& id() const = 0;
  virtual void set_text(const std::string& text) = 0;
  virtual void set_enabled(bool enabled) = 0;
  // Only for an item made with a check mark.
  virtual void set_checked(bool checked) = 0;
};
using MenuItemHandle = std::shared_ptr<MenuItem>;

// One entry of a menu, top to bottom; an empty id is a separator. An entry with `checked` set shows a
// check mark in that state; clicking it changes nothing by itself.
struct MenuEntry {
  std::string id;
  std::string text;
  std::optional<bool> checked = std::nullopt;
};

class Menu {
 public:
  virtual ~Menu() = default;
  // Null for an unknown id.
  [[nodiscard]] virtual MenuItemHandle item(std::string_view id) const = 0;
};
using MenuHandle = std::shared_ptr<Menu>;

// What the tray icon shows besides the image itself.
struct TrayIconState {
  // A small mark with this text drawn on the icon's corner, for hosts that show no label; empty: none.
  std::string badge;
  // The daemon is down: the icon is drawn faded, the badge as given on top.
  bool dimmed = false;
  bool operator==(const TrayIconState&) const = default;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Empty text removes the label shown beside the icon.
  virtual void set_title(const std::string& title) = 0;
  virtual void set_tooltip(const std::string& tooltip) = 0;
  virtual void set_icon_state(const TrayIconState& state) = 0;
  // A tray host shows the icon now (a StatusNotifierItem host or an XEmbed tray), or did a moment ago: a
  // panel that restarts is not taken for no tray. A hidden window can be brought back through it.
  [[nodiscard]] virtual bool shown() const = 0;
};
using TrayHandle = std::shared_ptr<Tray>;

struct TraySettings {
  std::string id;
  // The item's name, as hosts list it.
  std::string title;
  std::span<const std::uint8_t> png;
  std::string tooltip;
  MenuHandle menu;
  bool menu_on_left_click = true;
  // Called on the main thread with the clicked item's id.
  std::function<void(const std::string& item_id)> on_menu_event;
  // Called on the main thread when a host is about to show the menu, to bring its items up to date.
  std::function<void()> on_menu_opening;
  // Main thread: a host activated the item and the backend could not open the menu itself; the
  // application shows the window.
  std::function<void()> on_activate;
};

struct Notification {
  std::string title;
  std::string body;
  // Empty: none. A notice with the tag of one still shown replaces it.
  std::string tag;
  bool operator==(const Notification&) const = default;
};

// What went wrong with the page a window shows; the application decides what the window shows instead. The
// engine's own error page never shows.
struct PageTrouble {
  enum class Kind {
    load_failed,    // the page did not load: `text` says why
    stopped_again,  // the process behind the page ended twice within a minute (once, it is loaded again)
  };
  Kind kind = Kind::load_failed;
  std::string address;
  std::string text;
  bool operator==(const PageTrouble&) const = default;
};

// A call from a page, as the engine reports it.
struct CommandCall {
  std::string window_label;
  std::string origin;  // origin of the frame that made the call, set by the engine
  std::string command;
  std::string args_json;
};

struct ShellHooks {
  // Runs once on the main thread when the event loop has started (first instance only).
  std::function<Status()> setup;
  // Main thread: a second start of the program handed over to this one.
  std::function<void()> on_second_instance;
  // Main thread: answers a page command with JSON, or fails with a text the page receives.
  std::function<Result<std::string>(const CommandCall&)> on_command;
  // Main thread: a close request for the window; answers true to prevent the close.
  std::function<bool(Window&)> on_close_requested;
  // Main thread: the user clicked one of this run's notifications.
  std::function<void()> on_notification_activated;
  // A second start found a running copy that does not take the hand-over; this start ends with status 0.
  std::function<void()> on_running_copy_silent;
  // Main thread: the page of the window could not be shown.
  std::function<void(Window&, const PageTrouble&)> on_page_trouble;
};

// How the application is started when the user logs in.
struct LoginStart {
  std::string name;  // as the desktop lists programs that start at login
  std::string comment;
  std::string icon;                  // an icon name
  std::vector<std::string> command;  // the program, then its arguments
};

struct ShellConfig {
  std::string identifier;
  // The application's name, as notification servers show the sender.
  std::string name;
  // The default action of every notification, where the server offers one: the window comes forward.
  std::string open_action;
  // Where the desktop keeps the entry that starts the application at login.
  std::filesystem::path login_entry;
  // The X display asked for, named when it cannot be opened.
  std::string display;
  // Serves app-local assets, decompressed; nothing for an unknown path.
  std::function<std::optional<std::string>(std::string_view path)> asset;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Runs the application until it exits; the value is the exit status.
  // Fails when the shell cannot be built or its event loop cannot start.
  [[nodiscard]] virtual Result<int> run(const ShellConfig& config, ShellHooks hooks) = 0;

  // Any thread: runs the task on the main thread, at once when called there. An exception it throws is
  // dropped.
  virtual void post(Task task) = 0;
  // Any thread: runs the task on the main thread once `delay` has passed; nothing waits meanwhile.
  virtual void post_after(std::chrono::milliseconds delay, Task task) = 0;
  // Any thread: ends the event loop; run() then answers this code.
  virtual void exit(int code) = 0;
  // Any thread: ends the process and starts the same executable again, or `program` when given (an
  // AppImage that was replaced runs from its own file, not from the executable inside it).
  virtual void restart(const std::optional<std::filesystem::path>& program) = 0;

  // Main thread. The window starts hidden, its content loading; show() puts it on screen.
  [[nodiscard]] virtual Result<WindowHandle> create_window(const WindowSettings& settings) = 0;
  [[nodiscard]] virtual Result<MenuHandle> create_menu(const std::vector<MenuEntry>& entries) = 0;
  // The icon follows the desktop's tray hosts for the rest of the run; fails only when it cannot be
  // offered at all (no session bus, an image that does not decode).
  [[nodiscard]] virtual Result<TrayHandle> create_tray(const TraySettings& settings) = 0;

  // Main thread: whether the desktop starts the application at login now, whoever arranged it; and
  // arranging it, or undoing that.
  [[nodiscard]] virtual bool starts_at_login() const = 0;
  [[nodiscard]] virtual Status start_at_login(const LoginStart& start) = 0;
  [[nodiscard]] virtual Status stop_starting_at_login() = 0;

  // Any thread; never waits for the desktop, and every failure is swallowed. Where the desktop offers it,
  // a click on the notification calls ShellHooks::on_notification_activated.
  virtual void notify(const Notification& notification) = 0;
  // Any thread; never waits. Closes the notice with that tag if it is still shown.
  virtual void withdraw(const std::string& tag) = 0;
};

}  // namespace ombrin
