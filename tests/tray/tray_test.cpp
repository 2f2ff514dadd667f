// build_tray and the tray menu's handler, on the in-process fake platform.

#include "tray/tray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "fake_platform.h"
#include "tray/tray_icon.h"
#include "update/state.h"

namespace ombrin {
namespace {

using ::testing::ElementsAre;
using testing::FakePlatform;

// What the actions were asked to do, and a gate that holds the thread bodies until released.
struct Calls {
  // Guards every field below; changed is notified whenever a body starts or finishes, and when the
  // gate opens.
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> started;  // action name, in start order
  std::vector<std::thread::id> threads;
  MenuItemHandle restart_item;
  // Once true, every current and later record call passes the gate at once.
  bool release = false;
  int finished = 0;

  // Appends the name and thread, wakes waiters, then blocks at the gate until open_gate, so a test
  // sees a body that started but is still running and the item stays busy.
  void record(const std::string& name) {
    std::unique_lock guard(lock);
    started.push_back(name);
    threads.push_back(std::this_thread::get_id());
    changed.notify_all();
    // wait releases the lock while blocked, letting open_gate and wait_started take it.
    changed.wait(guard, [&] { return release; });
    ++finished;
    changed.notify_all();
  }
  void open_gate() {
    std::lock_guard guard(lock);
    release = true;
    changed.notify_all();
  }
  bool wait_started(std::size_t count) {
    std::unique_lock guard(lock);
    // Returns false after 10 seconds if too few have started, so the assertion fails instead of
    // hanging.
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return started.size() >= count; });
  }
  bool wait_finished(int count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return finished >= count; });
  }
  std::vector<std::string> names() {
    std::lock_guard guard(lock);
    return started;
  }
};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override { app.emplace<UpdateState>(); }
  void TearDown() override {
    // The bodies borrow the app and these records: let every started one end first.
    calls.open_gate();
    // Waits for as many finishes as there were starts, so no detached body still touches the app
    // or calls after the fixture goes.
    EXPECT_TRUE(calls.wait_finished(static_cast<int>(calls.names().size())));
  }

  // The actions record what they were asked instead of doing it, and start_thread can be made to
  // fail.
  TrayActions actions() {
    return TrayActions{
        .show_main_window = [this](App&) { windows_shown.push_back(std::this_thread::get_id()); },
        .check_now = [this](App&) { calls.record("check_now"); },
        .restart_daemon =
            [this](App&, MenuItemHandle item) {
              {
                // Stored under the lock before record, so a test that sees the start can read the
                // item.
                std::lock_guard guard(calls.lock);
                calls.restart_item = item;
              }
              calls.record("restart_daemon");
            },
        .stop_and_quit = [this](App&) { calls.record("stop_and_quit"); },
        .start_thread =
            [this](std::function<void()> body) {
              // std::thread throws this same error when it cannot start a thread.
              if (thread_error)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
              // Counted only when a start is not refused, before the body runs.
              ++thread_starts;
              start_detached_thread(std::move(body));
            }};
  }

  void build() { ASSERT_TRUE(build_tray(app, actions())); }
  // Calls the menu handler directly on the test's thread, as a host delivering a click would.
  void click(const std::string& id) { platform.tray("main")->settings().on_menu_event(id); }
  std::shared_ptr<testing::FakeMenuItem> item(std::string_view id) { return platform.menu()->fake_item(id); }
  std::pair<std::string, bool> shown(std::string_view id) { return {item(id)->text(), item(id)->enabled()}; }

  FakePlatform platform;
  // Declared after platform and before calls, so it is destroyed after calls and before platform.
  App app{platform};
  Calls calls;
  std::vector<std::thread::id> windows_shown;
  bool thread_error = false;
  int thread_starts = 0;  // counted on the test's thread, when the handler starts one
};

TEST_F(TrayTest, BuildsTheMenuAndTheIcon) {
  build();
  const auto& entries = platform.menu()->entries();
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& entry : entries) listed.emplace_back(entry.id, entry.text);
  // The entry with empty id and text is the separator between update and quit.
  EXPECT_THAT(listed,
              ElementsAre(std::pair{"open", "Open Ombrin"}, std::pair{"restart", "Restart the daemon"},
                          std::pair{"update", "Check for updates"}, std::pair{"", ""},
                          std::pair{"quit", "Quit Ombrin and stop the daemon"}));

  auto tray = platform.tray("main");
  ASSERT_TRUE(tray);
  const TraySettings& settings = tray->settings();
  EXPECT_EQ(settings.id, "main");
  EXPECT_EQ(settings.tooltip, "Ombrin");
  EXPECT_EQ(settings.menu, platform.menu());
  EXPECT_TRUE(settings.menu_on_left_click);
  EXPECT_TRUE(settings.on_menu_event);
  // Same data pointer: the tray gets the embedded icon bytes themselves.
  EXPECT_EQ(settings.png.data(), embedded::tray_icon_png.data());
  EXPECT_EQ(settings.png.size(), embedded::tray_icon_png.size());

  // Items other than "update" keep their first text and stay enabled.
  for (auto [id, text] : {std::pair{"open", "Open Ombrin"},
                          {"restart", "Restart the daemon"},
                          {"quit", "Quit Ombrin and stop the daemon"}})
    EXPECT_EQ(shown(id), std::pair(std::string(text), true)) << id;
}

TEST_F(TrayTest, DevelopmentRunShowsTheUpdateTextAtOnce) {
  build();
  // With the UpdateState from SetUp, the update item is disabled with this text right after build.
  EXPECT_EQ(shown("update"), std::pair(std::string("Updates come with the installed app"), false));
}

TEST_F(TrayTest, UpdateItemStaysRegisteredWhenTheIconFails) {
  // The menu is built but creating the tray icon fails.
  platform.tray_error = "no watcher";
  auto built = build_tray(app, actions());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no watcher");
  EXPECT_FALSE(platform.tray("main"));

  // The update item is still registered, so set_update_item keeps working without an icon.
  auto* holder = app.state<UpdateItem>();
  ASSERT_TRUE(holder);
  ASSERT_TRUE(holder->item);
  EXPECT_EQ(holder->item->id(), "update");
  // Registered and refreshed before the icon was built.
  EXPECT_EQ(shown("update"), std::pair(std::string("Updates come with the installed app"), false));
  set_update_item(app, "Check for updates", true);
  EXPECT_EQ(shown("update"), std::pair(std::string("Check for updates"), true));
}

TEST_F(TrayTest, MenuFailureRegistersNothing) {
  // Failing at the menu stops before anything is registered or any icon is made.
  platform.menu_error = "no menu";
  auto built = build_tray(app, actions());
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), "no menu");
  EXPECT_FALSE(app.state<UpdateItem>());
  EXPECT_FALSE(platform.tray("main"));
}

TEST_F(TrayTest, OpenShowsTheWindowOnTheCallingThread) {
  build();
  click("open");
  // Open runs on the clicking thread and starts no body.
  EXPECT_THAT(windows_shown, ElementsAre(std::this_thread::get_id()));
  EXPECT_TRUE(calls.names().empty());
}

struct BusyCase {
  std::string id, action, idle_text, busy_text;
};
// Names the parameter by its id in gtest's output.
void PrintTo(const BusyCase& c, std::ostream* out) { *out << c.id; }

class BusyItemTest : public TrayTest, public ::testing::WithParamInterface<BusyCase> {};

TEST_P(BusyItemTest, ClickDisablesShowsBusyTextAndStartsTheThread) {
  const BusyCase& c = GetParam();
  build();
  click(c.id);
  // The item changes before the handler returns, and the body runs on a thread of its own.
  EXPECT_EQ(shown(c.id), std::pair(c.busy_text, false));
  ASSERT_TRUE(calls.wait_started(1));
  EXPECT_THAT(calls.names(), ElementsAre(c.action));
  EXPECT_NE(calls.threads[0], std::this_thread::get_id());

  // While busy, further clicks (which a host may still deliver) start nothing.
  click(c.id);
  // The item is disabled while busy, so the second click starts nothing.
  EXPECT_EQ(thread_starts, 1);
  EXPECT_EQ(shown(c.id), std::pair(c.busy_text, false));
}

TEST_P(BusyItemTest, ThreadThatCannotStartPutsTheItemBack) {
  const BusyCase& c = GetParam();
  build();
  thread_error = true;
  // The refused start leaves the item back at its idle text and enabled.
  click(c.id);
  EXPECT_EQ(shown(c.id), std::pair(c.idle_text, true));
  EXPECT_EQ(thread_starts, 0);
  // And the next click works.
  thread_error = false;
  click(c.id);
  EXPECT_TRUE(calls.wait_started(1));
}

INSTANTIATE_TEST_SUITE_P(Items, BusyItemTest,
                         ::testing::Values(BusyCase{"restart", "restart_daemon", "Restart the daemon",
                                                    "Restarting the daemon\u2026"},
                                           BusyCase{"quit", "stop_and_quit",
                                                    "Quit Ombrin and stop the daemon",
                                                    "Stopping the daemon\u2026"}),
                         [](const auto& test_info) { return test_info.param.id; });

TEST_F(TrayTest, RestartGetsItsItemAndCanBeClickedAgainOnceReset) {
  build();
  click("restart");
  ASSERT_TRUE(calls.wait_started(1));
  MenuItemHandle handed;
  {
    std::lock_guard guard(calls.lock);
    // Copied under the lock, since the body wrote it on another thread.
    handed = calls.restart_item;
  }
  ASSERT_TRUE(handed);
  EXPECT_EQ(handed->id(), "restart");
  // What restart_daemon does at its end.
  handed->set_text("Restart the daemon");
  handed->set_enabled(true);
  EXPECT_EQ(shown("restart"), std::pair(std::string("Restart the daemon"), true));
  click("restart");
  EXPECT_TRUE(calls.wait_started(2));
}

TEST_F(TrayTest, UpdateStartsACheckOnlyWhileEnabled) {
  build();
  // Development run: the item is disabled, so a delivered click starts nothing.
  click("update");
  // A disabled update item makes the handler start nothing.
  EXPECT_EQ(thread_starts, 0);

  set_update_item(app, "Check for updates", true);
  click("update");
  ASSERT_TRUE(calls.wait_started(1));
  EXPECT_THAT(calls.names(), ElementsAre("check_now"));
  EXPECT_NE(calls.threads[0], std::this_thread::get_id());
  // The handler leaves the item to the check.
  EXPECT_EQ(shown("update"), std::pair(std::string("Check for updates"), true));
  // Several checks may run at once while the item stays enabled.
  click("update");
  // Both check_now bodies are now blocked at the gate together.
  EXPECT_TRUE(calls.wait_started(2));

  set_update_item(app, "Checking for updates\u2026", false);
  click("update");
  // Once disabled, the click starts nothing, so the count stays at 2.
  EXPECT_EQ(thread_starts, 2);
}

TEST_F(TrayTest, UnknownIdsDoNothing) {
  build();
  // Ids must match exactly: case, trailing spaces and non-item ids all miss.
  for (const char* id : {"", "Open", "separator", "main", "restart "}) click(id);
  EXPECT_EQ(thread_starts, 0);
  EXPECT_TRUE(windows_shown.empty());
  // No unknown id disabled an item.
  for (const char* id : {"restart", "quit"}) EXPECT_TRUE(item(id)->enabled()) << id;
}

TEST_F(TrayTest, ProductionWiringOpensTheMainWindow) {
  WindowSettings settings;
  settings.label = "main";
  auto window = platform.create_window(settings);
  ASSERT_TRUE(window);
  // Without actions, build_tray uses its production wiring.
  ASSERT_TRUE(build_tray(app));
  click("open");
  // The window calls are queued rather than made in the handler, and only run here.
  platform.run_pending();
  EXPECT_THAT(platform.window("main")->actions(), ElementsAre("show", "unminimize", "focus"));
}

}  // namespace
}  // namespace ombrin
