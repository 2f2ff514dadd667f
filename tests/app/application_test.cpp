// The application layer on the fake platform: the setup step, closing, a second start, the daemon thread and
// what a board shows.

#include "app/application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <deque>
#include <mutex>

#include "app/access.h"
#include "app/main_window.h"
#include "app_harness.h"
#include "support/file_text.h"

namespace ombrin {
namespace {

using testing::AppTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// ---- setup

TEST_F(AppTest, SetupPreparesTheDaemonBeforeTheWindowThenStartsTheLoopBeforeTheDaemonThread) {
  // Holds "prepare" if no window existed yet when the daemon was prepared, and "window before
  // prepare" otherwise.
  std::vector<std::string> order;
  AppOptions given = options();
  // Wraps the harness's own prepare_daemon, copied in as `prepare`, so the real location is still
  // returned.
  given.prepare_daemon = [&, prepare = given.prepare_daemon] {
    order.push_back(platform.window("main") ? "window before prepare" : "prepare");
    return prepare();
  };
  // With the gate closed, no thread body runs, so whatever the test sees was done by setup on the
  // main thread.
  threads.close_gate();
  start(std::move(given));

  ASSERT_NE(window(), nullptr);
  EXPECT_THAT(order, ElementsAre("prepare"));
  const WindowSettings& settings = window()->settings();
  EXPECT_EQ(settings.label, "main");
  EXPECT_EQ(settings.content, "index.html");
  EXPECT_EQ(settings.title, "Ombrin");
  // Hidden for long, the window lets its page go.
  EXPECT_GT(settings.release_after.count(), 0);
  // Names are recorded at start even though the gate holds the bodies; the update loop is started
  // before the daemon thread.
  EXPECT_THAT(threads.names(), ElementsAre("update-loop", "daemon"));
  // Shown only once the tray is there, since closing depends on it.
  EXPECT_THAT(window()->actions(), ElementsAre("show", "unminimize", "focus"));

  ASSERT_NE(tray(), nullptr);
  EXPECT_EQ(tray()->settings().id, "main");
  EXPECT_EQ(tray()->settings().tooltip, "Ombrin");
  EXPECT_TRUE(tray()->settings().menu_on_left_click);
  std::vector<std::pair<std::string, std::string>> menu;
  for (const auto& entry : platform.menu()->entries()) menu.emplace_back(entry.id, entry.text);
  EXPECT_THAT(menu, ElementsAre(std::pair{"open", "Open Ombrin"}, std::pair{"restart", "Restart the daemon"},
                                std::pair{"update", "Check for updates"},
                                std::pair{"autostart", "Start Ombrin at login"}, std::pair{"", ""},
                                std::pair{"quit", "Quit Ombrin and stop the daemon"}));
  // A development run shows at once that it does not update itself.
  EXPECT_EQ(item("update")->text(), "Updates come with the installed app");
  // Disabled because options() reports the copy as not installed.
  EXPECT_FALSE(item("update")->enabled());
}

TEST_F(AppTest, InstalledCopyOffersTheCheckAtOnce) {
  AppOptions given = options();
  given.is_installed = [](const DaemonLocation&) { return true; };
  threads.close_gate();
  start(std::move(given));
  EXPECT_EQ(item("update")->text(), "Check for updates");
  EXPECT_TRUE(item("update")->enabled());
}

// ---- starting at login

TEST_F(AppTest, AutostartItemWritesAndRemovesTheEntryOfTheInstalledProgram) {
  struct Case {
    const char* name;
    std::optional<fs::path> appimage;
    fs::path named;
  };
  const fs::path appimage = temp / "Ombrin.AppImage";
  for (const Case& c :
       {Case{"installed folder", std::nullopt, install / "ombrin"}, Case{"AppImage", appimage, appimage}}) {
    SCOPED_TRACE(c.name);
    // Each case gets its own platform and application, because the fixture's application can be
    // built only once per test.
    testing::OwnApp own;
    own.threads.close_gate();
    AppOptions given = options();
    given.is_installed = [](const DaemonLocation&) { return true; };
    given.appimage = c.appimage;
    ASSERT_TRUE(own.start(std::move(given)));
    auto item = own.desktop.menu()->fake_item("autostart");
    auto click = [&] { own.desktop.tray("main")->settings().on_menu_event("autostart"); };
    EXPECT_EQ(item->checked(), false);
    EXPECT_TRUE(item->enabled());

    // The first click writes the login entry and ticks the item, and the second removes it;
    // neither raises a notice.
    click();
    EXPECT_EQ(item->checked(), true);
    ASSERT_TRUE(own.desktop.login_start);
    EXPECT_EQ(own.desktop.login_start->command, (std::vector<std::string>{c.named.string(), "--autostart"}));
    click();
    EXPECT_EQ(item->checked(), false);
    EXPECT_FALSE(own.desktop.login_start);
    EXPECT_THAT(own.desktop.notifications(), IsEmpty());
  }
}

TEST_F(AppTest, ADevelopmentCopyWritesNoEntryButRemovesOne) {
  threads.close_gate();
  start();
  EXPECT_EQ(item("autostart")->checked(), false);
  EXPECT_FALSE(item("autostart")->enabled());
  // The item is disabled, yet a click still reaches the handler, which refuses to write an entry
  // and says so in one notice.
  click("autostart");
  EXPECT_FALSE(platform.login_start);
  ASSERT_EQ(platform.notifications().size(), 1u);
  EXPECT_EQ(platform.notifications()[0].title, "Ombrin could not change how it starts");

  // An entry that the installed copy wrote: the check follows it when the menu opens.
  platform.login_start = LoginStart{};
  // Opening the menu reads the login entry again, so an entry written by another copy ticks and
  // enables the item, and a click removes it.
  tray()->settings().on_menu_opening();
  EXPECT_EQ(item("autostart")->checked(), true);
  EXPECT_TRUE(item("autostart")->enabled());
  click("autostart");
  EXPECT_FALSE(platform.login_start);
  EXPECT_EQ(item("autostart")->checked(), false);
}

TEST_F(AppTest, AStartAtLoginThatCannotBeChangedIsTold) {
  AppOptions given = options();
  given.is_installed = [](const DaemonLocation&) { return true; };
  threads.close_gate();
  start(std::move(given));
  // The error is set after setup, so only the click meets it; its text becomes the notice body,
  // and the item stays unticked.
  platform.login_error = "Could not make /home/ada/.config/autostart: Permission denied";
  click("autostart");
  EXPECT_EQ(platform.notifications(),
            (std::vector<Notification>{{"Ombrin could not change how it starts",
                                        "Could not make /home/ada/.config/autostart: Permission denied"}}));
  EXPECT_EQ(item("autostart")->checked(), false);
}

// A start at login may come before the panel: it waits a while for a tray host, never on the main thread.
TEST_F(AppTest, AStartAtLoginStaysInATrayThatIsShownOrComesSoon) {
  struct Case {
    const char* name;
    bool at_login;
    bool host_shows;
    // The pause after which a host shows the icon; 0: none comes.
    int host_comes_after;
    bool window_shown;
  };
  // With host_comes_after 3, the icon is shown during the third pause; with 0 the host never
  // comes, because the pause counter starts counting at 1.
  for (const Case& c : {Case{"at login, shown in a tray", true, true, 0, false},
                        Case{"at login, a host comes while it waits", true, false, 3, false},
                        Case{"at login, no host comes", true, false, 0, true},
                        Case{"started by the user", false, true, 0, true},
                        Case{"started by the user, no host", false, false, 0, true}}) {
    SCOPED_TRACE(c.name);
    testing::OwnApp own;
    own.desktop.tray_host_shows = c.host_shows;
    own.threads.close_gate();
    AppOptions given = options();
    given.started_at_login = c.at_login;
    std::atomic<int> pauses = 0;
    std::atomic<std::chrono::milliseconds::rep> waited = 0;
    // Every pause adds its length to `waited` and answers true, so the tray wait goes on until it
    // either sees the icon or uses up its time.
    given.pause = [&](std::chrono::milliseconds delay) {
      waited += delay.count();
      if (++pauses == c.host_comes_after) own.desktop.tray("main")->shown_ = true;
      return true;
    };
    ASSERT_TRUE(own.start(std::move(given)));
    // Only a start at login whose icon is not yet shown waits for a host; every other case decides
    // during setup.
    const bool waits = c.at_login && !c.host_shows;
    // Nothing is decided on the main thread while it waits.
    if (waits) {
      // While the gate holds the tray-wait thread, the window has been neither shown nor left
      // hidden.
      EXPECT_THAT(own.desktop.window("main")->actions(), IsEmpty());
      own.threads.open_gate();
      ASSERT_TRUE(own.threads.wait_ended("tray-wait"));
      // Runs what the tray-wait thread handed to the main thread, where the window is then shown
      // or not.
      own.desktop.run_pending();
    }
    const std::vector<std::string> brought_forward{"show", "unminimize", "focus"};
    // Case 2 keeps the window hidden because the host came during the third pause; case 3 shows it
    // because no host came at all.
    EXPECT_EQ(own.desktop.window("main")->actions(),
              c.window_shown ? brought_forward : std::vector<std::string>());
    if (waits && !c.host_comes_after) {
      // With no host, the pauses add up to exactly kTrayWaitAtLogin.
      EXPECT_EQ(waited, kTrayWaitAtLogin.count());
    }
  }
}

TEST_F(AppTest, UpdateChangesAreAnnouncedToThePageInsteadOfPolled) {
  threads.close_gate();
  start(options());
  ASSERT_NE(window(), nullptr);
  EXPECT_THAT(window()->announcements(), IsEmpty());
  // The change is handed to the main thread, so nothing is announced until run_pending runs it.
  app->on_update_change(UpdateChange{});
  platform.run_pending();
  EXPECT_THAT(window()->announcements(), ElementsAre(kUpdateStatusEvent));
}

// How a check ended shows on the item for a while, timed on the main thread: a failure whoever asked,
// "up to date" only for the user's own click, never a failure as "up to date".
TEST_F(AppTest, TheUpdateItemTellsHowACheckEndedForAWhile) {
  struct Case {
    const char* name;
    CheckOutcome outcome;
    bool manual;
    const char* shown;
  };
  const Case cases[] = {
      {"manual check failed", CheckOutcome::failed, true, "Could not check for updates"},
      {"timed check failed", CheckOutcome::failed, false, "Could not check for updates"},
      {"manual check found nothing", CheckOutcome::nothing_newer, true, "Ombrin is up to date"},
      {"timed check found nothing", CheckOutcome::nothing_newer, false, "Check for updates"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppOptions given = options();
    given.is_installed = [](const DaemonLocation&) { return true; };
    // The outcome stays on the item for 6 seconds; one timer of that length is set whenever the
    // text differs from the default.
    given.check_shown_for = std::chrono::seconds(6);
    testing::OwnApp own;
    own.threads.close_gate();
    ASSERT_TRUE(own.start(std::move(given)));
    // A timed check that found nothing leaves "Check for updates" and sets no timer; every other
    // outcome shows its text and sets one.
    own.app->on_update_change(UpdateChange{.notice = std::nullopt, .check = c.outcome, .manual = c.manual});
    own.desktop.run_pending();
    const auto update_item = own.desktop.menu()->fake_item("update");
    EXPECT_EQ(update_item->text(), c.shown);
    EXPECT_TRUE(update_item->enabled());
    const bool timed = std::string(c.shown) != "Check for updates";
    EXPECT_EQ(own.desktop.timers(), timed ? std::vector<std::chrono::milliseconds>{std::chrono::seconds(6)}
                                          : std::vector<std::chrono::milliseconds>{});
    // Firing the timers brings back the default text, and with no timer set the default simply
    // remains.
    own.desktop.run_timers();
    EXPECT_EQ(update_item->text(), "Check for updates");
  }
}

TEST_F(AppTest, WindowThatCannotBeMadeFailsSetupAndStartsNoThread) {
  // A window that cannot be made stops setup before any thread starts and before the tray menu is
  // built.
  platform.window_error = "no display for windows";
  app.emplace(platform, options());
  auto done = app->setup();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "no display for windows");
  EXPECT_THAT(threads.names(), IsEmpty());
  EXPECT_EQ(platform.menu(), nullptr);
}

TEST_F(AppTest, ThreadThatCannotStartFailsSetup) {
  // The first start to be refused is the update loop's, and its error text becomes setup's error.
  threads.refuse = true;
  app.emplace(platform, options());
  auto done = app->setup();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "failed to spawn the update-loop thread: out of threads");
}

// ---- closing and a second start

TEST_F(AppTest, ClosingHidesTheWindowOnlyWhileATrayHostShowsTheIcon) {
  struct Case {
    const char* name;
    bool tray_fails;
    bool host_shows;
    bool hidden;
  };
  for (const Case& c : {Case{"shown by a host", false, true, true}, Case{"no host", false, false, false},
                        Case{"no tray at all", true, false, false}}) {
    SCOPED_TRACE(c.name);
    testing::OwnApp own;
    // With no tray at all, on_close_requested declines to hide the window, just as it does when no
    // host shows the icon.
    if (c.tray_fails) own.desktop.tray_error = "no session bus";
    own.threads.close_gate();
    ASSERT_TRUE(own.start(options()));
    // Skipped in the no-tray case, where the platform has no tray to find.
    if (auto icon = own.desktop.tray("main")) icon->shown_ = c.host_shows;
    auto main = own.desktop.window("main");
    main->clear_actions();
    // Returns true, and the window is hidden, only while a host shows the icon.
    EXPECT_EQ(own.app->on_close_requested(*main), c.hidden);
    EXPECT_EQ(main->actions(), c.hidden ? std::vector<std::string>{"hide"} : std::vector<std::string>{});
  }
}

TEST_F(AppTest, SecondStartAClickOnANoticeAndAnActivatedTrayBringTheWindowForward) {
  threads.close_gate();
  start();
  for (auto [name, bring] : std::initializer_list<std::pair<const char*, std::function<void()>>>{
           {"second start", [&] { app->on_second_instance(); }},
           {"notice clicked", [&] { app->on_notification_activated(); }},
           {"tray activated", [&] { tray()->settings().on_activate(); }}}) {
    SCOPED_TRACE(name);
    // Hiding the window and clearing its actions first means that only the actions caused by
    // bring() are checked.
    window()->hide();
    window()->clear_actions();
    bring();
    EXPECT_THAT(window()->actions(), ElementsAre("show", "unminimize", "focus"));
  }
}

// ---- the daemon thread

TEST_F(AppTest, DaemonThatCannotStartShowsWhyInTheLocalPage) {
  // The gate stays open, so the daemon thread runs; no main.mjs was written, so the reason names
  // its missing path.
  start();
  const std::string reason = "The daemon's code is not at " + (install / "daemon" / "main.mjs").string() +
                             ". Set QUORVANE_REPO to the repo.";
  // The reason is posted from another thread, so the test polls for it.
  ASSERT_TRUE(platform.wait_until([&] { return !window()->scripts().empty(); }));
  EXPECT_THAT(window()->scripts(), ElementsAre(reason_script(reason)));
  EXPECT_THAT(window()->navigations(), IsEmpty());
}

TEST_F(AppTest, ReadyDaemonGetsItsPageOpenedThenItsBoardsShown) {
  if (!testing::system_node()) GTEST_SKIP() << "no Node.js on this machine";
  // Node.js runs the listen.mjs fixture as the daemon's main script.
  script("main", testing::read_file(fs::path(OMBRIN_SOURCE_DIR) / "tests/app/fixtures/listen.mjs"));
  // Each fetch returns the front board, and pops it only while more than one is left, so the
  // second board is repeated from then on.
  std::deque<std::string> boards = {R"({"asks":[{"id":"a","title":"Q"}]})",
                                    R"({"asks":[{"id":"a","title":"Q"},{"id":"b","title":"R"}]})"};
  AppOptions given = options();
  // A real Node.js start can be slow, so the ready limit is raised far above the harness's 300 ms.
  given.daemon_timings.ready_limit = std::chrono::seconds(30);
  std::mutex lock;
  given.fetch_board = [&](std::uint16_t, const std::string& key) -> std::expected<Board, BoardFailure> {
    EXPECT_EQ(key, "fixture-key");
    std::lock_guard guard(lock);
    auto board = Board::read(boards.front());
    if (boards.size() > 1) boards.pop_front();
    return std::move(*board);
  };
  start(std::move(given));

  // Waits, up to 30 seconds, until the second board's two asks show in the title and a notice has
  // been raised.
  ASSERT_TRUE(platform.wait_until(
      [&] { return window()->title() == "(2) Ombrin" && !platform.notifications().empty(); },
      std::chrono::seconds(30)));
  EXPECT_THAT(window()->navigations(), ElementsAre(page("fixture-key")));
  EXPECT_THAT(window()->scripts(), IsEmpty());
  // Exactly one notice is expected, for ask "b" (title "R"), which the second board added.
  ASSERT_EQ(platform.notifications().size(), 1u);
  const Notification told = platform.notifications()[0];
  EXPECT_EQ(told.title, "A Stream needs you");
  EXPECT_EQ(told.body, "R");
  EXPECT_THAT(told.tag, ::testing::StartsWith("ask-"));
  // The daemon was launched by us and keeps running; end it.
  ::kill(std::stoi(testing::read_file(home / "daemon.pid")), SIGTERM);
}

// ---- the daemon's health, as the user sees it

DaemonHealth ready(std::string page) { return {.state = DaemonState::ready, .page = std::move(page)}; }
DaemonHealth down(DownCause cause) { return {.state = DaemonState::stopped, .cause = cause}; }

// ready() and down() build the two health reports this test switches between.
TEST_F(AppTest, ADaemonThatGoesIsNeverShownAsLiveAndIsToldOncePerOutage) {
  threads.close_gate();
  start();
  app->on_health(ready(page("k1")));
  app->on_board(BoardReport{.open_asks = 2});
  EXPECT_EQ(window()->title(), "(2) Ombrin");
  EXPECT_EQ(tray()->tooltip(), "Ombrin: 2 need you");

  // Crashed, then starting, then crashed again is a single outage, so it raises a single notice.
  for (const auto& health :
       {down(DownCause::crashed), DaemonHealth{.state = DaemonState::starting}, down(DownCause::crashed)})
    app->on_health(health);
  EXPECT_EQ(window()->title(), "Ombrin");
  EXPECT_EQ(tray()->tooltip(), "Ombrin: the daemon is not running");
  EXPECT_EQ(tray()->title(), "");
  // While the daemon is down, the tray shows no count and a dimmed icon, and the restart item
  // offers to start the daemon instead.
  EXPECT_EQ(tray()->icon_state(), (TrayIconState{.badge = "", .dimmed = true}));
  EXPECT_EQ(item("restart")->text(), "Start the daemon");
  EXPECT_THAT(window()->navigations(), ElementsAre(page("k1"), std::string(kLocalPageUrl)));
  EXPECT_EQ(window()->scripts().back(),
            reason_script("The daemon stopped unexpectedly. Starting it again\u2026"));
  EXPECT_EQ(platform.notifications(),
            (std::vector<Notification>{
                {"The daemon stopped unexpectedly", "Ombrin is starting it again.", "daemon"}}));

  // Back, with a new key: its page again, and the count only from a board it answered.
  app->on_health(ready(page("k2")));
  // The new page is opened, but the count stays hidden until a board from the new daemon arrives.
  EXPECT_EQ(window()->title(), "Ombrin");
  EXPECT_EQ(item("restart")->text(), "Restart the daemon");
  app->on_board(BoardReport{.open_asks = 1});
  EXPECT_EQ(window()->title(), "(1) Ombrin");
  EXPECT_EQ(window()->navigations().back(), page("k2"));

  // Its notice goes with the outage; a new outage is told again, and giving up takes the place of that.
  EXPECT_THAT(platform.withdrawals(), ElementsAre("daemon"));
  // Not answering starts a new outage, so it is told again.
  app->on_health({.state = DaemonState::not_answering});
  EXPECT_EQ(tray()->tooltip(), "Ombrin: the daemon does not answer");
  EXPECT_EQ(window()->scripts().back(), reason_script("The daemon does not answer."));
  // A crash after not answering belongs to the same outage and adds no notice; keeps_crashing then
  // raises one under the same "daemon" tag, so three notices are told in all.
  app->on_health(down(DownCause::crashed));
  app->on_health(down(DownCause::keeps_crashing));
  const auto told = platform.notifications();
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[1].title, "The daemon does not answer");
  EXPECT_EQ(told[2].title, "The daemon keeps stopping");
  EXPECT_EQ(told[2].tag, "daemon");
}

TEST_F(AppTest, WhatTheWindowSaysOfADaemonThatIsNotThere) {
  threads.close_gate();
  start();
  const std::string log = (home / "daemon.log").string();
  struct Case {
    DaemonHealth health;
    std::string reason;
  };
  // Each cause maps to its own sentence; the two that come with output name home/daemon.log.
  const Case cases[] = {
      {down(DownCause::keeps_crashing), "The daemon keeps stopping. Its output is in " + log + "."},
      {down(DownCause::exited), "The daemon stopped. Start it from the tray."},
      {down(DownCause::vanished), "The daemon stopped. Start it from the tray."},
      {{.state = DaemonState::stopped,
        .cause = DownCause::problem,
        .problem = DaemonProblem{.kind = DaemonProblem::Kind::not_up, .path = home / "daemon.log"}},
       "The daemon did not come up. Its output is in " + log + "."},
      {{.state = DaemonState::stopped,
        .cause = DownCause::problem,
        .problem = DaemonProblem{.kind = DaemonProblem::Kind::foreign_listener, .port = 7420}},
       "Port 7420 is taken by a program of another user, so Ombrin does not use it as its daemon."},
  };
  for (const Case& c : cases) {
    app->on_health(c.health);
    EXPECT_EQ(window()->scripts().back(), reason_script(c.reason));
  }
  // Without a tray host to start it from, the way back is named differently.
  tray()->shown_ = false;
  app->on_health(down(DownCause::exited));
  EXPECT_EQ(window()->scripts().back(), reason_script("The daemon stopped. Start Ombrin again to start it."));
  // A daemon that was never ready is not an outage: the window says it, and no notice does.
  EXPECT_THAT(platform.notifications(), IsEmpty());
}

TEST_F(AppTest, ADaemonPageThatCannotBeShownGivesWayToTheLocalPageUntilItCan) {
  threads.close_gate();
  start();
  app->on_health(ready(page("k")));
  // The count taken here is checked at the end: local, page, local, page makes 4 navigations, and
  // the later trouble on the local page adds none.
  const auto opened = window()->navigations().size();

  // Did not load: the local page says why, and the next board the daemon answers brings its page back.
  app->on_page_trouble(
      {.kind = PageTrouble::Kind::load_failed, .address = page("k"), .text = "Connection refused"});
  EXPECT_EQ(window()->navigations().back(), std::string(kLocalPageUrl));
  EXPECT_EQ(
      window()->scripts().back(),
      reason_script("The daemon's page did not load: Connection refused. Ombrin tries again when the daemon "
                    "answers."));
  // After a failed load, the next board the daemon answers reopens its page.
  app->on_board(BoardReport{.open_asks = 0});
  EXPECT_EQ(window()->navigations().back(), page("k"));

  // Stopped working twice: only the user's asking for the window tries again.
  app->on_page_trouble({.kind = PageTrouble::Kind::stopped_again, .address = page("k")});
  EXPECT_EQ(window()->navigations().back(), std::string(kLocalPageUrl));
  // After stopped_again, boards no longer bring the page back; only the "open" item does.
  app->on_board(BoardReport{.open_asks = 0});
  EXPECT_EQ(window()->navigations().back(), std::string(kLocalPageUrl));
  click("open");
  EXPECT_EQ(window()->navigations().back(), page("k"));

  // The local page is never given up on.
  const auto before = window()->navigations().size();
  // Trouble reported for the local page causes no navigation.
  app->on_page_trouble({.kind = PageTrouble::Kind::stopped_again, .address = std::string(kLocalPageUrl)});
  EXPECT_EQ(window()->navigations().size(), before);
  EXPECT_EQ(before, opened + 4);
}

TEST_F(AppTest, AnUnusableSettingIsShownAndNothingIsLaunched) {
  AppOptions given = options();
  // An unusable port setting means the daemon is never launched, so no log file is created.
  given.site = std::unexpected(UnusableSetting{"QUORVANE_PORT", "0", UnusableSetting::Why::not_a_port});
  start(std::move(given));
  const std::string reason = reason_script(
      "QUORVANE_PORT is set to \"0\", which is no port Ombrin can meet the daemon on. Set it to a port from "
      "1 to "
      "65535, or unset it.");
  // The reason is shown from another thread, so the test polls until the script arrives.
  ASSERT_TRUE(platform.wait_until([&] { return !window()->scripts().empty(); }));
  EXPECT_THAT(window()->scripts(), ElementsAre(reason));
  EXPECT_FALSE(fs::exists(home / "daemon.log"));
}

// ---- what a board shows

TEST_F(AppTest, CountIsShownOnlyWhenItChanges) {
  threads.close_gate();
  start();
  app->on_health(ready(page("k")));
  tray()->clear_changes();
  // The repeated 2 and the repeated 0 change nothing; each of the three real changes sets title,
  // tooltip and icon, giving nine entries.
  for (std::size_t asks : {2u, 2u, 0u, 0u, 1u}) app->on_board(BoardReport{.open_asks = asks});
  EXPECT_EQ(window()->title(), "(1) Ombrin");
  EXPECT_THAT(tray()->changes(),
              ElementsAre("title 2", "tooltip Ombrin: 2 need you", "icon 2", "title ", "tooltip Ombrin",
                          "icon ", "title 1", "tooltip Ombrin: 1 need you", "icon 1"));
  EXPECT_EQ(tray()->title(), "1");
  EXPECT_EQ(tray()->tooltip(), "Ombrin: 1 need you");
}

TEST_F(AppTest, WithoutATrayOnlyTheTitleFollowsTheCount) {
  // Without a tray, the count appears only in the window title.
  platform.tray_error = "no session bus";
  threads.close_gate();
  start();
  app->on_health(ready(page("k")));
  app->on_board(BoardReport{.open_asks = 3});
  EXPECT_EQ(window()->title(), "(3) Ombrin");
  EXPECT_EQ(tray(), nullptr);
}

// The ask's title is carried in `detail`, and that becomes the notice body.
Notice ask(std::string key, std::string stream_name, std::string title, std::string tag) {
  return {.kind = NoticeKind::ask,
          .key = std::move(key),
          .stream_name = std::move(stream_name),
          .detail = std::move(title),
          .tag = std::move(tag)};
}

TEST_F(AppTest, NewNoticesAreNotifiedWithTheirTagsAndABurstEndsWithACount) {
  threads.close_gate();
  start();
  // Notices are shown even though no ready health was reported; a stalled notice gets the body "It
  // stopped."
  app->on_board(BoardReport{
      .open_asks = 0,
      .new_notices = {
          ask("a", "Alpha", "Go on?", "ask-1"),
          {.kind = NoticeKind::stalled, .key = "stalled:s", .stream_name = "Beta", .tag = "stalled-2"}}});
  app->on_board(
      BoardReport{.open_asks = 0, .new_notices = {ask("b", "Gamma", "", "ask-3")}, .more_new_notices = 997});
  EXPECT_EQ(
      platform.notifications(),
      (std::vector<Notification>{{"Alpha needs you", "Go on?", "ask-1"},
                                 {"Beta has stalled", "It stopped.", "stalled-2"},
                                 {"Gamma needs you", "", "ask-3"},
                                 {"997 more need you", "Open Ombrin to see them all.", kMoreNoticesTag}}));
  EXPECT_THAT(platform.withdrawals(), IsEmpty());
}

// A count that went and a new one of the same tag on one board: the old is withdrawn, then the new shown.
TEST_F(AppTest, NoticesWhoseSubjectWentAreWithdrawnBeforeNewOnesAreShown) {
  threads.close_gate();
  start();
  app->on_board(BoardReport{.open_asks = 1,
                            .new_notices = {ask("a", "Alpha", "", "ask-1")},
                            .gone_tags = {"stalled-2", kMoreNoticesTag}});
  // The summary's tag is both gone and new on this board, so it is withdrawn first and then
  // notified again.
  app->on_board(BoardReport{.open_asks = 1, .more_new_notices = 5, .gone_tags = {kMoreNoticesTag}});
  EXPECT_THAT(platform.notice_events(), ElementsAre("withdraw stalled-2", "withdraw more", "notify ask-1",
                                                    "withdraw more", "notify more"));
}

// ---- the hand-over after an update

// A new copy tells the copy that installed it that it came up once its window and its tray (or the lack of
// a tray) are there, before its threads start; a copy that was put back says which version did not start.
TEST_F(AppTest, ComesUpOnceWithWindowAndTrayAndTellsOfARollback) {
  struct Case {
    const char* name;
    bool tray_fails;
    std::optional<std::string> rolled_back;
  };
  for (const Case& c : {Case{"tray", false, std::nullopt}, Case{"no tray", true, std::nullopt},
                        Case{"put back", false, "1.3.0"}}) {
    SCOPED_TRACE(c.name);
    testing::OwnApp own;
    if (c.tray_fails) own.desktop.tray_error = "no session bus";
    own.threads.close_gate();
    AppOptions given = options();
    std::vector<std::string> seen_when_up;
    int came_up = 0;
    // Records what exists when the copy reports it came up: the window, the tray if one was made,
    // and the names of any threads started so far.
    given.came_up = [&] {
      ++came_up;
      if (own.desktop.window("main")) seen_when_up.emplace_back("window");
      if (own.desktop.tray("main")) seen_when_up.emplace_back("tray");
      const auto started = own.threads.names();
      seen_when_up.insert(seen_when_up.end(), started.begin(), started.end());
    };
    given.rolled_back = c.rolled_back;
    ASSERT_TRUE(own.start(std::move(given)));
    // Reported once; the expected list holds no thread names, so no thread had started at that
    // point.
    EXPECT_EQ(came_up, 1);
    const std::vector<std::string> expected =
        c.tray_fails ? std::vector<std::string>{"window"} : std::vector<std::string>{"window", "tray"};
    EXPECT_EQ(seen_when_up, expected) << "up with the window and the tray, before any thread";
    const auto notices = own.desktop.notifications();
    if (c.rolled_back) {
      ASSERT_EQ(notices.size(), 1u);
      // The body names the version passed in rolled_back and the running copy's 1.2.3.
      EXPECT_EQ(notices[0].body, "Ombrin 1.3.0 did not start, so 1.2.3 was put back.");
    } else {
      EXPECT_TRUE(notices.empty());
    }
  }
}

}  // namespace
}  // namespace ombrin
