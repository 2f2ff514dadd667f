#pragma once
// An in-process platform that records what the logic asked of the desktop.
// Main-thread tasks run when the test calls run_pending(); "main thread" is the
// thread that constructed the fake.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <thread>

#include "platform/platform.h"

namespace ombrin {
// Readable failure output for notifications.
inline void PrintTo(const Notification& n, std::ostream* os) {
  *os << "{\"" << n.title << "\", \"" << n.body << "\", \"" << n.tag << "\"}";
}
}  // namespace ombrin

namespace ombrin::testing {

class FakeWindow final : public Window {
 public:
  explicit FakeWindow(WindowSettings settings) : settings_(std::move(settings)), title_(settings_.title) {}
  const std::string& label() const override { return settings_.label; }
  void set_title(const std::string& title) override;
  void show() override;
  void unminimize() override;
  void focus() override;
  void hide() override;
  void evaluate_script(const std::string& script) override;
  Status navigate(const std::string& url) override;
  void announce(const std::string& event) override;

  const WindowSettings& settings() const { return settings_; }
  std::string title() const;
  std::vector<std::string> scripts() const;
  std::vector<std::string> navigations() const;
  std::vector<std::string> announcements() const;
  // "show", "unminimize", "focus", "hide" in call order.
  std::vector<std::string> actions() const;
  // Forgets the actions so far, so a test sees only what comes next.
  void clear_actions();
  void destroy();

 private:
  WindowSettings settings_;
  mutable std::mutex lock_;
  std::string title_;
  std::vector<std::string> scripts_, navigations_, announcements_, actions_;
  bool destroyed_ = false;
};

class FakeMenuItem final : public MenuItem {
 public:
  FakeMenuItem(std::string id, std::string text, std::optional<bool> checked)
      : id_(std::move(id)), text_(std::move(text)), checked_(checked) {}
  const std::string& id() const override { return id_; }
  void set_text(const std::string& text) override;
  void set_enabled(bool enabled) override;
  void set_checked(bool checked) override;
  std::string text() const;
  bool enabled() const;
  // None for an item without a check mark.
  std::optional<bool> checked() const;

 private:
  std::string id_;
  mutable std::mutex lock_;
  std::string text_;
  bool enabled_ = true;
  std::optional<bool> checked_;
};

class FakeMenu final : public Menu {
 public:
  explicit FakeMenu(std::vector<MenuEntry> entries);
  MenuItemHandle item(std::string_view id) const override;
  const std::vector<MenuEntry>& entries() const { return entries_; }
  std::shared_ptr<FakeMenuItem> fake_item(std::string_view id) const;

 private:
  std::vector<MenuEntry> entries_;
  std::vector<std::shared_ptr<FakeMenuItem>> items_;
};

class FakeTray final : public Tray {
 public:
  explicit FakeTray(TraySettings settings) : settings_(std::move(settings)), tooltip_(settings_.tooltip) {}
  void set_title(const std::string& title) override;
  void set_tooltip(const std::string& tooltip) override;
  void set_icon_state(const TrayIconState& state) override;
  bool shown() const override { return shown_; }
  std::string title() const;
  std::string tooltip() const;
  TrayIconState icon_state() const;
  // Every change asked of the label, the tooltip and the icon, in order; the icon as "icon <badge>", with
  // " dimmed" when it is.
  std::vector<std::string> changes() const;
  void clear_changes();
  const TraySettings& settings() const { return settings_; }
  // Whether a tray host shows the icon.
  std::atomic<bool> shown_{true};

 private:
  TraySettings settings_;
  mutable std::mutex lock_;
  std::string title_, tooltip_;
  TrayIconState icon_state_;
  std::vector<std::string> changes_;
};

class FakePlatform final : public Platform {
 public:
  FakePlatform();

  Result<int> run(const ShellConfig& config, ShellHooks hooks) override;
  // On the thread that made the fake the task runs at once; from any other it waits for run_pending().
  void post(Task task) override;
  // Kept until the test runs it with run_timers(): no test waits for the time to pass.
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
  // How the application starts at login now; none when it does not. A test may set it as the desktop would.
  std::optional<LoginStart> login_start;
  // Fails the next changes of the login start, as a folder that cannot be written would.
  std::optional<std::string> login_error;
  void withdraw(const std::string& tag) override;

  // Runs queued main-thread tasks until none is left; answers how many ran.
  int run_pending();
  // The delays of the timers posted and not yet run, in order.
  std::vector<std::chrono::milliseconds> timers() const;
  // Runs every timer posted so far on this thread, as if their time had passed; answers how many ran.
  int run_timers();
  // Waits until pred holds (checking after each queued task), or the deadline passes.
  bool wait_until(const std::function<bool()>& pred,
                  std::chrono::milliseconds deadline = std::chrono::seconds(10));

  std::vector<Notification> notifications() const;
  // Tags withdrawn, in order.
  std::vector<std::string> withdrawals() const;
  // Notices and withdrawals in order, as "notify <tag>" and "withdraw <tag>".
  std::vector<std::string> notice_events() const;
  std::optional<int> exit_code() const;
  int restarts() const;
  // What the last restart was asked to start instead of the executable.
  std::optional<std::filesystem::path> restart_program() const;
  std::shared_ptr<FakeWindow> window(std::string_view label) const;
  std::shared_ptr<FakeTray> tray(std::string_view id) const;
  std::shared_ptr<FakeMenu> menu() const;

  // Knobs for failure paths.
  std::optional<std::string> window_error;
  std::optional<std::string> menu_error;
  std::optional<std::string> tray_error;
  // Whether a tray host shows the trays made from now on.
  bool tray_host_shows = true;
  std::optional<std::string> run_error;
  // What run() received.
  ShellConfig config;
  ShellHooks hooks;

 private:
  std::thread::id main_thread_;
  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  std::vector<std::pair<std::chrono::milliseconds, Task>> timers_;
  std::vector<Notification> notifications_;
  std::vector<std::string> withdrawals_, notice_events_;
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<FakeTray>, std::less<>> trays_;
  std::shared_ptr<FakeMenu> menu_;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  std::optional<std::filesystem::path> restart_program_;
};

}  // namespace ombrin::testing
