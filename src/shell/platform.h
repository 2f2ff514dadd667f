#pragma once
// The one seam between the portable logic and the desktop it runs on.
// Every handle method may be called from any thread: off the main thread the
// implementation carries the request over to the main thread and returns at once.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.h"

namespace ombrin {

struct WindowSettings {
  std::string label;
  std::string content;  // app-local asset path, e.g. "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool dark = false;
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
  // Runs the script in the document the window currently shows; never waits for it.
  virtual void evaluate_script(const std::string& script) = 0;
  // Fails only when the window can no longer be navigated (it was destroyed).
  [[nodiscard]] virtual Status navigate(const std::string& url) = 0;
};
using WindowHandle = std::shared_ptr<Window>;

class MenuItem {
 public:
  virtual ~MenuItem() = default;
  [[nodiscard]] virtual const std::string& id() const = 0;
  virtual void set_text(const std::string& text) = 0;
  virtual void set_enabled(bool enabled) = 0;
};
using MenuItemHandle = std::shared_ptr<MenuItem>;

// One entry of a menu, top to bottom; an empty id is a separator.
struct MenuEntry {
  std::string id;
  std::string text;
};

class Menu {
 public:
  virtual ~Menu() = default;
  [[nodiscard]] virtual MenuItemHandle item(std::string_view id) const = 0;
};
using MenuHandle = std::shared_ptr<Menu>;

class Tray {
 public:
  virtual ~Tray() = default;
  // Empty text removes the label shown beside the icon.
  virtual void set_title(const std::string& title) = 0;
  virtual void set_tooltip(const std::string& tooltip) = 0;
};
using TrayHandle = std::shared_ptr<Tray>;

struct TraySettings {
  std::string id;
  std::span<const std::uint8_t> png;
  std::string tooltip;
  MenuHandle menu;
  bool menu_on_left_click = true;
  // Called on the main thread with the clicked item's id.
  std::function<void(const std::string& item_id)> on_menu_event;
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
};

struct ShellConfig {
  std::string identifier;
  // Serves app-local assets, decompressed; nothing for an unknown path.
  std::function<std::optional<std::string>(std::string_view path)> asset;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Runs the application until it exits; the value is the exit status.
  // Fails when the shell cannot be built or its event loop cannot start.
  [[nodiscard]] virtual Result<int> run(const ShellConfig& config, ShellHooks hooks) = 0;

  // Main-thread queue: the task runs later on the main thread, whichever thread posts it.
  virtual void dispatch(std::function<void()> task) = 0;
  [[nodiscard]] virtual bool is_main_thread() const = 0;
  // Any thread: ends the event loop; run() then answers this code.
  virtual void exit(int code) = 0;
  // Any thread: ends the process and starts the same executable again.
  virtual void restart() = 0;
  // The folder of the running executable, symlinks resolved.
  [[nodiscard]] virtual std::optional<std::filesystem::path> resource_dir() const = 0;

  // Main thread.
  [[nodiscard]] virtual Result<WindowHandle> create_window(const WindowSettings& settings) = 0;
  // Any thread; null when there is no such window.
  [[nodiscard]] virtual WindowHandle find_window(std::string_view label) = 0;

  // Main thread.
  [[nodiscard]] virtual Result<MenuHandle> create_menu(const std::vector<MenuEntry>& entries) = 0;
  [[nodiscard]] virtual Status create_tray(const TraySettings& settings) = 0;
  // Any thread; null when no tray with that id was built.
  [[nodiscard]] virtual TrayHandle find_tray(std::string_view id) = 0;

  // Any thread; every failure is swallowed.
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace ombrin
