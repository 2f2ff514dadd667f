#include "app/application.h"

#include "app/autostart.h"
#include "app/main_window.h"
#include "app/page_commands.h"
#include "app/render.h"

namespace ombrin {
namespace {

std::vector<MenuEntry> tray_menu_entries(bool starts_at_login) {
  return {
      {"open", "Open Ombrin"},
      {"restart", kRestartIdleText},
      {"update", "Check for updates"},
      {"autostart", kAutostartText, starts_at_login},
      {"", ""},  // separator
      {"quit", kQuitIdleText},
  };
}

Result<std::shared_ptr<TrackedMenuItem>> tracked_item(const Menu& menu, const char* id) {
  MenuItemHandle item = menu.item(id);
  if (!item) return fail(std::string("The tray menu has no item \"") + id + "\".");
  return std::make_shared<TrackedMenuItem>(std::move(item));
}

}  // namespace

Application::Application(Platform& platform, AppOptions options)
    : platform_(platform), options_(std::move(options)) {}

Status Application::setup() {
  daemon_.emplace(options_.prepare_daemon(), options_.daemon_timings);

  UpdaterServices services = options_.updater_services;
  services.stop_daemon = [this] { return daemon_->stop(); };
  services.restart = [this] { platform_.restart(options_.appimage); };
  services.exit = [this] { platform_.exit(0); };
  services.start_thread = options_.start_thread;
  installed_ = options_.is_installed(daemon_->location());
  updater_.emplace(options_.version, installed_, std::move(services), options_.update_delays);
  updater_->on_change([this](const std::optional<UpdateNotice>& notice) { on_update_change(notice); });
  commands_ = page_commands(*updater_);
  watcher_.emplace(options_.board_source, options_.pause);

  auto window = platform_.create_window(main_window_settings());
  if (!window) return fail(window.error());
  window_ = std::move(*window);

  // Without a tray the application runs on; closing the window then ends it.
  (void)build_tray();
  // Only now: what a close does depends on the tray.
  show_unless_in_tray();

  if (auto started = options_.start_thread("update-loop", [this] { updater_->run_loop(); }); !started)
    return started;
  return options_.start_thread("daemon", [this] { run_daemon_thread(); });
}

Status Application::build_tray() {
  auto menu = platform_.create_menu(tray_menu_entries(autostart_enabled(options_.autostart_entry)));
  if (!menu) return fail(menu.error());
  for (auto [slot, id] : {std::pair{&restart_item_, "restart"},
                          {&update_item_, "update"},
                          {&autostart_item_, "autostart"},
                          {&quit_item_, "quit"}}) {
    auto item = tracked_item(**menu, id);
    if (!item) return fail(item.error());
    *slot = std::move(*item);
  }
  // "Check for updates" is only the text the item is created with.
  render_update_item();
  render_autostart_item();
  auto tray = platform_.create_tray(TraySettings{
      .id = "main",
      .png = options_.tray_png,
      .tooltip = "Ombrin",
      .menu = *menu,
      .menu_on_left_click = true,
      .on_menu_event = [this](const std::string& item_id) { on_menu_event(item_id); },
      .on_menu_opening = [this] { render_autostart_item(); },
      // A host that opens no menu: the window, as the open item would.
      .on_activate =
          [this] {
            if (window_) bring_forward(*window_);
          },
  });
  if (!tray) return fail(tray.error());
  tray_ = std::move(*tray);
  return {};
}

// A start at login stays in a tray that shows the icon. It may come before the panel, so it gives a tray
// host a few seconds to appear before it shows the window, on a thread of its own.
void Application::show_unless_in_tray() {
  if (!options_.started_at_login || !tray_) return bring_forward(*window_);
  if (tray_->shown()) return;
  const auto started = options_.start_thread("tray-wait", [this] {
    for (auto waited = std::chrono::milliseconds(0); waited < kTrayWaitAtLogin && !tray_->shown();
         waited += kTrayWaitStep)
      if (!options_.pause(kTrayWaitStep)) break;
    platform_.post([this] {
      if (!tray_->shown()) bring_forward(*window_);
    });
  });
  if (!started) bring_forward(*window_);
}

void Application::on_second_instance() {
  if (window_) bring_forward(*window_);
}

void Application::on_notification_activated() {
  if (window_) bring_forward(*window_);
}

bool Application::on_close_requested(Window& window) {
  if (!tray_ || !tray_->shown()) return false;
  window.hide();
  return true;
}

Result<std::string> Application::on_command(const CommandCall& call) const { return commands_.call(call); }

void Application::on_menu_event(const std::string& item_id) {
  if (item_id == "open") {
    if (window_) bring_forward(*window_);
  } else if (item_id == "update") {
    // No thread, no check; the item was not touched, so the user can simply try again.
    if (update_item_->enabled())
      (void)options_.start_thread("manual-check", [this] { updater_->check_now(); });
  } else if (item_id == "restart") {
    start_busy(*restart_item_, kRestartBusyText, kRestartIdleText, "restart", [this] { restart_daemon(); });
  } else if (item_id == "autostart") {
    toggle_autostart();
  } else if (item_id == "quit") {
    start_busy(*quit_item_, kQuitBusyText, kQuitIdleText, "quit", [this] { stop_and_quit(); });
  }
}

void Application::start_busy(TrackedMenuItem& item, const char* busy_text, const char* idle_text,
                             std::string thread_name, std::function<void()> body) {
  if (!item.enabled()) return;
  item.set_enabled(false);
  item.set_text(busy_text);
  // When no thread can be started the item comes back, so it is not left disabled for good.
  if (!options_.start_thread(std::move(thread_name), std::move(body))) {
    item.set_text(idle_text);
    item.set_enabled(true);
  }
}

void Application::run_daemon_thread() {
  auto page = daemon_->open();
  if (!page) return show_reason(*window_, page.error());
  if (auto opened = window_->navigate(*page); !opened)
    return show_reason(*window_, "Could not open the daemon's page: " + opened.error());
  watcher_->run([this](const BoardReport& report) { on_board(report); });
}

void Application::restart_daemon() {
  if (auto restarted = daemon_->restart(); !restarted) {
    platform_.notify({"The daemon could not be restarted", restarted.error()});
  } else if (auto page = daemon_->wait_until_ready(); !page) {
    platform_.notify({"Ombrin", page.error()});
  } else {
    // Fails only when the window is gone, and then there is no page to open.
    (void)window_->navigate(*page);
  }
  restart_item_->set_text(kRestartIdleText);
  restart_item_->set_enabled(true);
}

void Application::stop_and_quit() {
  if (auto stopped = daemon_->stop(); !stopped)
    platform_.notify({"The daemon could not be stopped", stopped.error()});
  platform_.exit(0);
}

std::optional<std::filesystem::path> Application::autostart_program() const {
  if (!installed_) return std::nullopt;
  // An AppImage runs from a new mount every time: the entry names the file itself.
  if (options_.appimage) return options_.appimage;
  return options_.executable;
}

void Application::toggle_autostart() {
  const bool enabled = autostart_enabled(options_.autostart_entry);
  Status changed = fail("This copy of Ombrin is not installed, so it cannot start at login.");
  if (enabled)
    changed = disable_autostart(options_.autostart_entry);
  else if (const auto program = autostart_program())
    changed = enable_autostart(options_.autostart_entry, *program);
  if (!changed) platform_.notify({"Ombrin could not change how it starts", changed.error()});
  render_autostart_item();
}

// The check mark is the entry's presence, whoever made or removed it. Only the installed program goes
// into an entry, never a build folder; a development run can still remove one.
void Application::render_autostart_item() {
  if (!autostart_item_) return;
  const bool enabled = autostart_enabled(options_.autostart_entry);
  autostart_item_->set_checked(enabled);
  autostart_item_->set_enabled(enabled || autostart_program().has_value());
}

void Application::on_board(const BoardReport& report) {
  updater_->idle_release(report.any_stream_running);
  if (shown_count_ != report.open_asks) {
    shown_count_ = report.open_asks;
    window_->set_title(window_title(report.open_asks));
    if (tray_) {
      tray_->set_title(tray_label(report.open_asks));
      tray_->set_tooltip(tray_tooltip(report.open_asks));
      tray_->set_icon_state(TrayIconState{.badge = tray_badge(report.open_asks)});
    }
  }
  // Withdrawals first: a notice told now under a tag just withdrawn (a new count) is not the one to close.
  for (const auto& tag : report.gone_tags) platform_.withdraw(tag);
  for (const auto& notification : board_notifications(report)) platform_.notify(notification);
}

void Application::on_update_change(const std::optional<UpdateNotice>& notice) {
  // The item is drawn on the main thread from the status as it is then, so changes reported from
  // several threads at once end with the latest status shown. The page asks for the status again.
  platform_.post([this] {
    render_update_item();
    if (window_) window_->announce(kUpdateStatusEvent);
  });
  if (notice) platform_.notify(update_notification(*notice));
}

void Application::render_update_item() {
  if (!update_item_) return;
  const ItemView view = update_item_view(updater_->status());
  update_item_->set_text(view.text);
  update_item_->set_enabled(view.enabled);
}

}  // namespace ombrin
