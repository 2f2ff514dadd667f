/*
 * Provides test doubles for the platform. The window, menu item and tray each record every call
 * under their own mutex, so tests may read them from any thread. FakePlatform queues tasks posted
 * from other threads, holds timers until run_timers(), and records notifications, exits and
 * restarts. run() stores its arguments, calls setup and drains the queue once. wait_until()
 * alternates draining the queue with short waits on the condition variable that post(), exit(),
 * restart(), notify() and withdraw() signal. The public error knobs make the matching create or
 * login calls fail.
 */
#include "fake_platform.h"

namespace ombrin::testing {

void FakeWindow::set_title(const std::string& title) {
  std::lock_guard g(lock_);
  title_ = title;
}
void FakeWindow::show() {
  std::lock_guard g(lock_);
  actions_.push_back("show");
}
void FakeWindow::unminimize() {
  std::lock_guard g(lock_);
  actions_.push_back("unminimize");
}
void FakeWindow::focus() {
  std::lock_guard g(lock_);
  actions_.push_back("focus");
}
void FakeWindow::hide() {
  std::lock_guard g(lock_);
  actions_.push_back("hide");
}
void FakeWindow::evaluate_script(const std::string& script) {
  std::lock_guard g(lock_);
  scripts_.push_back(script);
}
void FakeWindow::announce(const std::string& event) {
  std::lock_guard g(lock_);
  announcements_.push_back(event);
}
std::vector<std::string> FakeWindow::announcements() const {
  std::lock_guard g(lock_);
  return announcements_;
}
Status FakeWindow::navigate(const std::string& url) {
  std::lock_guard g(lock_);
  // After destroy() a navigation fails and is not recorded; the other calls still record.
  if (destroyed_) return fail("the window is gone");
  navigations_.push_back(url);
  return {};
}
std::string FakeWindow::title() const {
  std::lock_guard g(lock_);
  return title_;
}
std::vector<std::string> FakeWindow::scripts() const {
  std::lock_guard g(lock_);
  return scripts_;
}
std::vector<std::string> FakeWindow::navigations() const {
  std::lock_guard g(lock_);
  return navigations_;
}
std::vector<std::string> FakeWindow::actions() const {
  std::lock_guard g(lock_);
  return actions_;
}
void FakeWindow::clear_actions() {
  std::lock_guard g(lock_);
  actions_.clear();
}
void FakeWindow::destroy() {
  std::lock_guard g(lock_);
  destroyed_ = true;
}

void FakeMenuItem::set_text(const std::string& text) {
  std::lock_guard g(lock_);
  text_ = text;
}
void FakeMenuItem::set_enabled(bool enabled) {
  std::lock_guard g(lock_);
  enabled_ = enabled;
}
std::string FakeMenuItem::text() const {
  std::lock_guard g(lock_);
  return text_;
}
bool FakeMenuItem::enabled() const {
  std::lock_guard g(lock_);
  return enabled_;
}
void FakeMenuItem::set_checked(bool checked) {
  std::lock_guard g(lock_);
  checked_ = checked;
}
std::optional<bool> FakeMenuItem::checked() const {
  std::lock_guard g(lock_);
  return checked_;
}

FakeMenu::FakeMenu(std::vector<MenuEntry> entries) : entries_(std::move(entries)) {
  // Entries with an empty id get no item, but entries_ keeps them all in order.
  for (const auto& entry : entries_)
    if (!entry.id.empty())
      items_.push_back(std::make_shared<FakeMenuItem>(entry.id, entry.text, entry.checked));
}
MenuItemHandle FakeMenu::item(std::string_view id) const { return fake_item(id); }
// Answers null when no item has the id; with duplicate ids, the first match wins.
std::shared_ptr<FakeMenuItem> FakeMenu::fake_item(std::string_view id) const {
  for (const auto& item : items_)
    if (item->id() == id) return item;
  return nullptr;
}

void FakeTray::set_title(const std::string& title) {
  std::lock_guard g(lock_);
  title_ = title;
  // Every call is logged, even one that sets the same value again.
  changes_.push_back("title " + title);
}
void FakeTray::set_tooltip(const std::string& tooltip) {
  std::lock_guard g(lock_);
  tooltip_ = tooltip;
  changes_.push_back("tooltip " + tooltip);
}
void FakeTray::set_icon_state(const TrayIconState& state) {
  std::lock_guard g(lock_);
  icon_state_ = state;
  // For example, badge "3" dimmed logs "icon 3 dimmed", and an empty badge logs "icon ".
  changes_.push_back("icon " + state.badge + (state.dimmed ? " dimmed" : ""));
}
TrayIconState FakeTray::icon_state() const {
  std::lock_guard g(lock_);
  return icon_state_;
}
std::vector<std::string> FakeTray::changes() const {
  std::lock_guard g(lock_);
  return changes_;
}

void FakeTray::clear_changes() {
  std::lock_guard g(lock_);
  changes_.clear();
}
std::string FakeTray::title() const {
  std::lock_guard g(lock_);
  return title_;
}
std::string FakeTray::tooltip() const {
  std::lock_guard g(lock_);
  return tooltip_;
}

FakePlatform::FakePlatform() : main_thread_(std::this_thread::get_id()) {}

Result<int> FakePlatform::run(const ShellConfig& given_config, ShellHooks given_hooks) {
  // The arguments are stored before run_error is checked, so a test can inspect them even when run
  // fails. The setup hook's result is discarded.
  config = given_config;
  hooks = std::move(given_hooks);
  if (run_error) return fail(*run_error);
  if (hooks.setup) (void)hooks.setup();
  run_pending();
  // Answers 0 unless setup or a drained task called exit().
  return exit_code().value_or(0);
}

void FakePlatform::post(Task task) {
  // On the constructing thread the task runs inline and never enters the queue, so it may run
  // inside the caller's own stack.
  if (std::this_thread::get_id() == main_thread_) {
    task();
    return;
  }
  {
    std::lock_guard g(lock_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_all();
}

void FakePlatform::post_after(std::chrono::milliseconds delay, Task task) {
  std::lock_guard g(lock_);
  // Only recorded; it wakes no waiter and never runs on its own.
  timers_.emplace_back(delay, std::move(task));
}

std::vector<std::chrono::milliseconds> FakePlatform::timers() const {
  std::lock_guard g(lock_);
  std::vector<std::chrono::milliseconds> delays;
  for (const auto& timer : timers_) delays.push_back(timer.first);
  return delays;
}

int FakePlatform::run_timers() {
  std::vector<std::pair<std::chrono::milliseconds, Task>> due;
  {
    std::lock_guard g(lock_);
    // Swapping first means timers posted by a running timer stay for the next call and are not
    // counted in this one.
    due.swap(timers_);
  }
  for (auto& timer : due) timer.second();
  return static_cast<int>(due.size());
}

void FakePlatform::exit(int code) {
  {
    std::lock_guard g(lock_);
    // The first exit code wins; later calls are ignored.
    if (!exit_code_) exit_code_ = code;
  }
  changed_.notify_all();
}

void FakePlatform::restart(const std::optional<std::filesystem::path>& program) {
  {
    std::lock_guard g(lock_);
    ++restarts_;
    // Each restart is counted, and the program passed last replaces the one kept before.
    restart_program_ = program;
  }
  changed_.notify_all();
}

Result<WindowHandle> FakePlatform::create_window(const WindowSettings& settings) {
  if (window_error) return fail(*window_error);
  auto window = std::make_shared<FakeWindow>(settings);
  std::lock_guard g(lock_);
  // A second window with the same label replaces the first in the map; the handle returned still
  // refers to the old one.
  windows_[settings.label] = window;
  return window;
}

Result<MenuHandle> FakePlatform::create_menu(const std::vector<MenuEntry>& entries) {
  if (menu_error) return fail(*menu_error);
  auto created = std::make_shared<FakeMenu>(entries);
  std::lock_guard g(lock_);
  menu_ = created;
  return created;
}

Result<TrayHandle> FakePlatform::create_tray(const TraySettings& settings) {
  if (tray_error) return fail(*tray_error);
  auto tray = std::make_shared<FakeTray>(settings);
  // The knob is copied at creation, so changing it later leaves existing trays as they are.
  tray->shown_ = tray_host_shows;
  std::lock_guard g(lock_);
  trays_[settings.id] = tray;
  return tray;
}

void FakePlatform::notify(const Notification& notification) {
  {
    std::lock_guard g(lock_);
    notifications_.push_back(notification);
    notice_events_.push_back("notify " + notification.tag);
  }
  changed_.notify_all();
}

void FakePlatform::withdraw(const std::string& tag) {
  {
    std::lock_guard g(lock_);
    withdrawals_.push_back(tag);
    notice_events_.push_back("withdraw " + tag);
  }
  changed_.notify_all();
}

int FakePlatform::run_pending() {
  int ran = 0;
  for (;;) {
    Task task;
    {
      std::lock_guard g(lock_);
      // The lock is released before each task runs, so a task may post more; those also run in
      // this same call.
      if (tasks_.empty()) return ran;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
    ++ran;
  }
}

bool FakePlatform::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    run_pending();
    if (pred()) return true;
    std::unique_lock g(lock_);
    // The predicate looks only at the queue. An exit or notify signal therefore does not end the
    // wait, but pred is still rechecked at least every 20 ms.
    if (changed_.wait_until(g,
                            std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)),
                            [&] { return !tasks_.empty(); }))
      continue;
    // A last drain and check after the deadline let a task posted at the very end still count.
    if (std::chrono::steady_clock::now() >= until) {
      g.unlock();
      run_pending();
      return pred();
    }
  }
}

std::vector<Notification> FakePlatform::notifications() const {
  std::lock_guard g(lock_);
  return notifications_;
}
std::vector<std::string> FakePlatform::withdrawals() const {
  std::lock_guard g(lock_);
  return withdrawals_;
}
std::vector<std::string> FakePlatform::notice_events() const {
  std::lock_guard g(lock_);
  return notice_events_;
}
std::optional<int> FakePlatform::exit_code() const {
  std::lock_guard g(lock_);
  return exit_code_;
}
int FakePlatform::restarts() const {
  std::lock_guard g(lock_);
  return restarts_;
}
std::optional<std::filesystem::path> FakePlatform::restart_program() const {
  std::lock_guard g(lock_);
  return restart_program_;
}
std::shared_ptr<FakeWindow> FakePlatform::window(std::string_view label) const {
  std::lock_guard g(lock_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}
std::shared_ptr<FakeTray> FakePlatform::tray(std::string_view id) const {
  std::lock_guard g(lock_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}
std::shared_ptr<FakeMenu> FakePlatform::menu() const {
  std::lock_guard g(lock_);
  return menu_;
}

bool FakePlatform::starts_at_login() const { return login_start.has_value(); }

Status FakePlatform::start_at_login(const LoginStart& start) {
  // When failing, login_start is left unchanged.
  if (login_error) return fail(*login_error);
  login_start = start;
  return {};
}

Status FakePlatform::stop_starting_at_login() {
  if (login_error) return fail(*login_error);
  login_start.reset();
  return {};
}

}  // namespace ombrin::testing
