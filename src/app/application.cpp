#include "app/application.h"

#include "app/access.h"
#include "app/autostart.h"
#include "app/config.h"
#include "app/main_window.h"
#include "app/page_commands.h"
#include "app/render.h"
#include "base/memory.h"

namespace ombrin {
namespace {

// A board this large leaves freed memory behind that is worth giving back.
constexpr std::size_t kLargeBoardBytes = std::size_t{1} << 20;

std::vector<MenuEntry> tray_menu_entries(bool starts_at_login) {
  return {
      {"open", "Open Ombrin"},
      {"restart", kRestartText},
      {"update", "Check for updates"},
      {"autostart", kAutostartText, starts_at_login},
      {"", ""},  // separator
      {"quit", kQuitText},
  };
}

Result<std::shared_ptr<TrackedMenuItem>> tracked_item(const Menu& menu, const char* id) {
  MenuItemHandle item = menu.item(id);
  if (!item) return fail(std::string("The tray menu has no item \"") + id + "\".");
  return std::make_shared<TrackedMenuItem>(std::move(item));
}

PollAnswer poll_answer(BoardFailure failure) {
  switch (failure) {
    case BoardFailure::no_listener:
      return PollAnswer::no_listener;
    case BoardFailure::no_answer:
      return PollAnswer::no_answer;
    case BoardFailure::unusable:
      return PollAnswer::unusable;
    case BoardFailure::foreign:
      return PollAnswer::foreign;
  }
  return PollAnswer::unusable;
}

}  // namespace

Application::Application(Platform& platform, AppOptions options)
    : platform_(platform), options_(std::move(options)) {}

Status Application::setup() {
  const DaemonLocation location = options_.prepare_daemon();
  if (options_.site) {
    daemon_.emplace(
        location, *options_.site, options_.scripts,
        SupervisorServices{
            .poll = [this](std::uint16_t port, const std::string& key) { return poll_board(port, key); },
            .pause = options_.pause,
            .stop = options_.stop,
            .when_stopped = options_.when_stopped,
            .now = {},
        },
        options_.daemon_timings);
    daemon_->on_health([this](const DaemonHealth& health) { on_health(health); });
  }

  UpdaterServices services = options_.updater_services;
  services.stop_daemon = [this]() -> Status {
    if (!daemon_) return {};
    if (auto stopped = daemon_->stop(); !stopped)
      return fail(problem_text(stopped.error(), DaemonAction::stop));
    return {};
  };
  services.start_daemon = [this] {
    if (daemon_) (void)daemon_->start();
  };
  services.restart = [this](const AvailableUpdate& release) {
    {
      std::lock_guard guard(restart_lock_);
      restarted_into_ = release.version;
    }
    platform_.restart(options_.appimage);
  };
  services.exit = [this] { platform_.exit(0); };
  services.start_thread = options_.start_thread;
  installed_ = options_.is_installed(location);
  updater_.emplace(options_.version, installed_, std::move(services), options_.update_delays);
  updater_->on_change([this](const UpdateChange& change) { on_update_change(change); });
  commands_ = page_commands(*updater_);
  watcher_.emplace([] { return std::optional<Board>(); }, options_.pause);

  auto window = platform_.create_window(main_window_settings());
  if (!window) return fail(window.error());
  window_ = std::move(*window);

  // Without a tray the application runs on; closing the window then ends it.
  (void)build_tray();
  // Only now: what a close does depends on the tray.
  show_unless_in_tray();
  if (options_.rolled_back) updater_->report_rollback(*options_.rolled_back, options_.version);
  // The copy that installed this one waits for this before it lets go.
  if (options_.came_up) options_.came_up();

  if (auto started = options_.start_thread("update-loop", [this] { updater_->run_loop(); }); !started)
    return started;
  return options_.start_thread("daemon", [this] { run_daemon_thread(); });
}

Status Application::build_tray() {
  auto menu = platform_.create_menu(tray_menu_entries(platform_.starts_at_login()));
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
      .title = std::string(kProductName),
      .png = options_.tray_png,
      .tooltip = "Ombrin",
      .menu = *menu,
      .menu_on_left_click = true,
      .on_menu_event = [this](const std::string& item_id) { on_menu_event(item_id); },
      .on_menu_opening = [this] { render_autostart_item(); },
      // A host that opens no menu: the window, as the open item would.
      .on_activate = [this] { bring_window_forward(); },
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

void Application::on_second_instance() { bring_window_forward(); }

void Application::on_notification_activated() { bring_window_forward(); }

void Application::bring_window_forward() {
  if (!window_) return;
  bring_forward(*window_);
  if (page_trouble_ && health_.state == DaemonState::ready && window_->navigate(health_.page)) {
    shown_page_ = health_.page;
    page_trouble_.reset();
  }
}

void Application::on_page_trouble(const PageTrouble& trouble) {
  // The local page is the application's own, and always there.
  if (trouble.address.starts_with(kLocalPageOrigin)) return;
  page_trouble_ = trouble.kind;
  show_local_page(page_trouble_text(trouble, tray_ && tray_->shown()));
}

bool Application::on_close_requested(Window& window) {
  if (!tray_ || !tray_->shown()) return false;
  window.hide();
  return true;
}

Result<std::string> Application::on_command(const CommandCall& call) const { return commands_.call(call); }

void Application::on_menu_event(const std::string& item_id) {
  if (item_id == "open") {
    bring_window_forward();
  } else if (item_id == "update") {
    // No thread, no check; the item was not touched, so the user can simply try again.
    if (update_item_->enabled())
      (void)options_.start_thread("manual-check", [this] { updater_->check_now(); });
  } else if (item_id == "restart") {
    const bool start = offers_start(health_);
    start_busy(*restart_item_, start ? kStartingText : kRestartingText, "restart",
               [this, start] { restart_daemon(start); });
  } else if (item_id == "autostart") {
    toggle_autostart();
  } else if (item_id == "quit") {
    start_busy(*quit_item_, kStoppingText, "quit", [this] { stop_and_quit(); });
  }
}

void Application::start_busy(TrackedMenuItem& item, const std::string& busy_text, std::string thread_name,
                             std::function<void()> body) {
  if (!item.enabled()) return;
  const std::string idle_text =
      thread_name == "quit" ? kQuitText : (offers_start(health_) ? kStartText : kRestartText);
  item.set_enabled(false);
  item.set_text(busy_text);
  // When no thread can be started the item comes back, so it is not left disabled for good.
  if (!options_.start_thread(std::move(thread_name), std::move(body))) {
    item.set_text(idle_text);
    item.set_enabled(true);
  }
}

// ---- the daemon

void Application::run_daemon_thread() {
  if (!options_.site) {
    const std::string reason = unusable_setting_text(options_.site.error());
    platform_.post([this, reason] { show_local_page(reason); });
    return;
  }
  daemon_->run();
}

PollAnswer Application::poll_board(std::uint16_t port, const std::string& key) {
  std::size_t bytes = 0;
  BoardReport report;
  {
    const auto board = options_.fetch_board(port, key);
    if (!board) return poll_answer(board.error());
    bytes = board->text().size();
    report = watcher_->apply(*board);
  }
  if (bytes >= kLargeBoardBytes) give_back_free_memory();
  updater_->idle_release(report.any_stream_running);
  on_board(report);
  return PollAnswer::board;
}

void Application::restart_daemon(bool start) {
  const DaemonAction action = start ? DaemonAction::start : DaemonAction::restart;
  if (!daemon_) {
    platform_.notify({action_failed_title({}, action), unusable_setting_text(options_.site.error())});
  } else if (auto done = start ? daemon_->start() : daemon_->restart(); !done) {
    platform_.notify({action_failed_title(done.error(), action), problem_text(done.error(), action)});
  }
  platform_.post([this] {
    restart_item_->set_enabled(true);
    render_restart_item();
  });
}

void Application::stop_and_quit() {
  if (daemon_)
    if (auto stopped = daemon_->stop(); !stopped)
      platform_.notify({action_failed_title(stopped.error(), DaemonAction::stop),
                        problem_text(stopped.error(), DaemonAction::stop)});
  platform_.exit(0);
}

void Application::on_health(const DaemonHealth& health) {
  platform_.post([this, health] { show_health(health); });
}

void Application::show_health(const DaemonHealth& health) {
  const bool was_down = health_.state == DaemonState::stopped || health_.state == DaemonState::not_answering;
  health_ = health;
  // A count is shown only from a board that came since the daemon was last ready, never one from before.
  if (health.state != DaemonState::ready) count_.reset();
  if (health.state == DaemonState::ready) {
    been_ready_ = true;
    // The outage is over, and so is its notice.
    if (outage_told_) platform_.withdraw(kOutageNoticeTag);
    outage_told_ = false;
    // A daemon that was gone and is back is another process: its page is loaded afresh, even at the same
    // address. One that never went keeps its page, and what the user typed into it.
    if (was_down || shown_page_ != health.page) {
      // Fails only when the window is gone, and then there is no page to open.
      if (window_ && window_->navigate(health.page)) {
        shown_page_ = health.page;
        page_trouble_.reset();
      }
    }
  } else if (const auto reason = daemon_reason(health, *options_.site, tray_ && tray_->shown())) {
    show_local_page(*reason);
    // Told once per outage, and only of a daemon that was there: a start that fails says so in the window.
    // Giving up changes what the user has to do: that notice takes the place of the first.
    const bool gave_up = health.state == DaemonState::stopped && health.cause == DownCause::keeps_crashing;
    if (been_ready_ && (!outage_told_ || gave_up)) {
      if (auto notice = outage_notification(health, *options_.site)) {
        platform_.notify(*notice);
        outage_told_ = true;
      }
    }
  }
  render_status();
  render_restart_item();
}

void Application::show_local_page(const std::string& reason) {
  if (!window_) return;
  // The daemon's page is left at once: a page of a daemon that is gone shows nothing true.
  if (!shown_page_.empty()) {
    (void)window_->navigate(std::string(kLocalPageUrl));
    shown_page_.clear();
  }
  show_reason(*window_, reason);
}

void Application::on_board(const BoardReport& report) {
  platform_.post([this, count = report.open_asks] { show_count(count); });
  // Withdrawals first: a notice told now under a tag just withdrawn (a new count) is not the one to close.
  for (const auto& tag : report.gone_tags) platform_.withdraw(tag);
  for (const auto& notification : board_notifications(report)) platform_.notify(notification);
}

void Application::show_count(std::size_t open_asks) {
  count_ = open_asks;
  render_status();
  // The daemon answers: a page of it that did not load is tried again now.
  if (page_trouble_ == PageTrouble::Kind::load_failed && health_.state == DaemonState::ready && window_ &&
      window_->navigate(health_.page)) {
    shown_page_ = health_.page;
    page_trouble_.reset();
  }
}

void Application::render_status() {
  const StatusView view = status_view(health_, count_);
  if (shown_ == view) return;
  shown_ = view;
  if (window_) window_->set_title(view.title);
  if (tray_) {
    tray_->set_title(view.label);
    tray_->set_tooltip(view.tooltip);
    tray_->set_icon_state(TrayIconState{.badge = view.badge, .dimmed = view.dimmed});
  }
}

void Application::render_restart_item() {
  if (!restart_item_ || !restart_item_->enabled()) return;
  restart_item_->set_text(offers_start(health_) ? kStartText : kRestartText);
}

// ---- updates and autostart

void Application::on_update_change(const UpdateChange& change) {
  // The item is drawn on the main thread from the status as it is then, so changes reported from
  // several threads at once end with the latest status shown. The page asks for the status again.
  platform_.post([this, check = change.check, manual = change.manual] {
    if (check) show_check_outcome(*check, manual);
    render_update_item();
    if (window_) window_->announce(kUpdateStatusEvent);
  });
  if (change.notice) platform_.notify(update_notification(*change.notice));
}

void Application::show_check_outcome(CheckOutcome outcome, bool manual) {
  // A found release shows as the offer itself; "up to date" answers the user's own click only, while a
  // failure is told whoever asked.
  const bool told = outcome == CheckOutcome::failed || (outcome == CheckOutcome::nothing_newer && manual);
  check_shown_ = told ? std::optional(outcome) : std::nullopt;
  const unsigned count = ++check_shown_count_;
  if (!told) return;
  platform_.post_after(options_.check_shown_for, [this, count] {
    if (count != check_shown_count_) return;  // a later check tells its own
    check_shown_.reset();
    render_update_item();
  });
}

void Application::render_update_item() {
  if (!update_item_) return;
  const ItemView view = update_item_view(updater_->status(), check_shown_);
  update_item_->set_text(view.text);
  update_item_->set_enabled(view.enabled);
}

std::optional<std::string> Application::restarted_into() const {
  std::lock_guard guard(restart_lock_);
  return restarted_into_;
}

std::optional<std::filesystem::path> Application::install_path() const {
  if (options_.appimage) return options_.appimage;
  if (options_.executable) return options_.executable->parent_path();
  return std::nullopt;
}

std::optional<std::filesystem::path> Application::autostart_program() const {
  if (!installed_) return std::nullopt;
  // An AppImage runs from a new mount every time: the entry names the file itself.
  if (options_.appimage) return options_.appimage;
  return options_.executable;
}

void Application::toggle_autostart() {
  Status changed = fail("This copy of Ombrin is not installed, so it cannot start at login.");
  if (platform_.starts_at_login())
    changed = platform_.stop_starting_at_login();
  else if (const auto program = autostart_program())
    changed = platform_.start_at_login(login_start(*program));
  if (!changed) platform_.notify({"Ombrin could not change how it starts", changed.error()});
  render_autostart_item();
}

// The check mark is the entry's presence, whoever made or removed it. Only the installed program goes
// into an entry, never a build folder; a development run can still remove one.
void Application::render_autostart_item() {
  if (!autostart_item_) return;
  const bool enabled = platform_.starts_at_login();
  autostart_item_->set_checked(enabled);
  autostart_item_->set_enabled(enabled || autostart_program().has_value());
}

}  // namespace ombrin
