// What a click on each tray menu item does: open, restart, check for updates, quit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app_harness.h"

namespace ombrin {
namespace {

using testing::AppTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Shown = std::pair<std::string, bool>;

class TrayMenu : public AppTest {
 protected:
  // Pairs the item's text with whether it is enabled, so one comparison checks both.
  Shown shown(std::string_view id) { return {item(id)->text(), item(id)->enabled()}; }
  // The thread a click started, by its name, minus the two that setup starts.
  std::vector<std::string> clicked_threads() {
    auto names = threads.names();
    return {names.begin() + 2, names.end()};
  }
};

TEST_F(TrayMenu, OpenBringsTheWindowForwardAtOnce) {
  threads.close_gate();
  start();
  window()->clear_actions();
  click("open");
  // Open acts on the window during the click itself, with no thread: show, unminimize, focus.
  EXPECT_THAT(window()->actions(), ElementsAre("show", "unminimize", "focus"));
  // An empty list proves that open started no thread of its own.
  EXPECT_THAT(clicked_threads(), IsEmpty());
}

// Each id gets its own app, so the thread list holds only the two setup threads plus what the
// clicks start. The item must take its busy text and turn disabled on the click itself, and the
// second click must add no further thread.
TEST_F(TrayMenu, BusyItemsAreDisabledWithTheirTextBeforeTheirThreadRuns) {
  for (const auto& [id, busy] : {std::pair{"restart", "Restarting the daemon\u2026"},
                                 std::pair{"quit", "Stopping the daemon\u2026"}}) {
    SCOPED_TRACE(id);
    testing::OwnApp own;
    own.threads.close_gate();
    ASSERT_TRUE(own.start(options()));
    own.desktop.tray("main")->settings().on_menu_event(id);
    // A second click on the disabled item starts nothing more.
    own.desktop.tray("main")->settings().on_menu_event(id);
    auto clicked = own.desktop.menu()->fake_item(id);
    EXPECT_EQ(Shown(clicked->text(), clicked->enabled()), Shown(busy, false));
    // Setup's threads come first in this order, then exactly one thread named after the clicked
    // id.
    EXPECT_THAT(own.threads.names(), ElementsAre("update-loop", "daemon", id));
  }
}

// When no thread can be created, each click must put its item back to its usual text and enable
// it, and quit must not end the app.
TEST_F(TrayMenu, ItemComesBackWhenNoThreadCanStart) {
  threads.close_gate();
  start();
  threads.refuse = true;
  click("restart");
  click("quit");
  EXPECT_EQ(shown("restart"), Shown("Restart the daemon", true));
  EXPECT_EQ(shown("quit"), Shown("Quit Ombrin and stop the daemon", true));
  // No exit code means quit did not exit after its thread failed to start.
  EXPECT_EQ(platform.exit_code(), std::nullopt);
}

TEST_F(TrayMenu, UpdateStartsACheckOnlyWhileEnabled) {
  AppOptions given = options();
  // Reporting the daemon as installed enables the update item, and a click then starts one thread
  // named manual-check.
  given.is_installed = [](const DaemonLocation&) { return true; };
  threads.close_gate();
  start(std::move(given));
  click("update");
  EXPECT_THAT(clicked_threads(), ElementsAre("manual-check"));
}

// With the default options the update item is disabled, and a click on it starts no check.
TEST_F(TrayMenu, DevelopmentRunIgnoresClicksOnItsDisabledUpdateItem) {
  threads.close_gate();
  start();
  click("update");
  EXPECT_THAT(clicked_threads(), IsEmpty());
}

TEST_F(TrayMenu, UnknownIdsDoNothing) {
  threads.close_gate();
  start();
  window()->clear_actions();
  // Ids are matched exactly: a different letter case, an empty id, and names used elsewhere in the
  // tray or window all give neither a thread nor a window action.
  for (const char* id : {"", "Open", "separator", "main"}) click(id);
  EXPECT_THAT(clicked_threads(), IsEmpty());
  EXPECT_THAT(window()->actions(), IsEmpty());
}

// ---- quit

TEST_F(TrayMenu, QuitExitsWhetherOrNotTheDaemonStopped) {
  // The stop script runs under Node.js, so the test is skipped where none is found.
  if (!testing::system_node()) GTEST_SKIP() << "no Node.js on this machine";
  struct Case {
    const char* source;
    std::vector<Notification> notified;
  };
  // Quit ends with exit code 0 in both cases; only a stop script that exits with status 1 adds the
  // notification.
  for (const Case& c :
       {Case{"process.exit(1);", {{"The daemon could not be stopped", "The daemon did not stop."}}},
        Case{"process.exit(0);", {}}}) {
    SCOPED_TRACE(c.source);
    script("stop", c.source);
    testing::OwnApp own;
    ASSERT_TRUE(own.start(options()));
    own.desktop.tray("main")->settings().on_menu_event("quit");
    // The exit comes from another thread, so the test waits for an exit code to appear. A wait
    // that times out fails the case.
    ASSERT_TRUE(own.desktop.wait_until([&] { return own.desktop.exit_code().has_value(); }));
    EXPECT_EQ(own.desktop.exit_code(), 0);
    EXPECT_EQ(own.desktop.notifications(), c.notified);
  }
}

// ---- restart

struct RestartCase {
  const char* name;
  // The source is run under Node.js as the restart script.
  std::optional<std::string> source;  // none: no restart script at all
  // true: a PortListener holds the daemon port from before start to the end of the test.
  bool listening;
  // true: a key reading after-restart is written before start.
  bool key;
  // The one notification, title and body; none: no notification.
  std::optional<Notification> notice;
  // The key of the page opened after the click; empty: none.
  const char* opens;
  // What the item offers afterwards: a restart while a daemon runs, a start while none does.
  const char* item_after;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

// Parameterised over RestartCase, with the tray fixture's item and window helpers.
class Restart : public TrayMenu, public ::testing::WithParamInterface<RestartCase> {};

// Accepts connections on the daemon port for as long as it lives.
class PortListener {
 public:
  explicit PortListener(std::uint16_t port);
  ~PortListener();
  PortListener(const PortListener&) = delete;
  PortListener& operator=(const PortListener&) = delete;

 private:
  // Holds -1 if the socket call fails; the destructor closes whatever it holds.
  int fd_ = -1;
};

// Binds on loopback only, at the given port. SO_REUSEADDR lets the bind succeed while an earlier
// socket on that port is still in TIME_WAIT. A failed bind or listen is recorded as a test failure
// instead of throwing.
PortListener::PortListener(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int yes = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Backlog of 64 pending connections; nothing accepts them.
  EXPECT_EQ(::listen(fd_, 64), 0);
}

PortListener::~PortListener() { ::close(fd_); }

TEST_P(Restart, EndsWithTheItemReset) {
  if (!testing::system_node()) GTEST_SKIP() << "no Node.js on this machine";
  const RestartCase& c = GetParam();
  if (c.source) script("restart", *c.source);
  std::optional<PortListener> listener;
  // The listener and the key are set up before start, so the daemon thread finds them on its first
  // look.
  if (c.listening) listener.emplace(port);
  if (c.key) write_key("after-restart");
  start();
  // The daemon thread adopts the listener or shows why it could not; then the click.
  ASSERT_TRUE(
      platform.wait_until([&] { return !window()->scripts().empty() || !window()->navigations().empty(); }));
  // Counts the pages opened during start, so only navigations after the click are compared.
  const auto opened_before = window()->navigations().size();

  click("restart");
  // The restart item is enabled again when the clicked thread is done, so this waits for that end.
  ASSERT_TRUE(platform.wait_until([&] { return item("restart")->enabled(); }));

  // Cases hold placeholders for bodies that include this test's own folders; these are swapped for
  // the full text. For example, {missing restart} becomes the sentence naming
  // install/daemon/restart.mjs, and {not up} the one naming home/daemon.log.
  std::optional<Notification> notice = c.notice;
  for (const char* script : {"main", "restart"})
    if (notice && notice->body == "{missing " + std::string(script) + "}")
      notice->body = "The daemon's code is not at " +
                     (install / "daemon" / (std::string(script) + ".mjs")).string() +
                     ". Set QUORVANE_REPO to the repo.";
  if (notice && notice->body == "{not up}")
    notice->body = "The daemon did not come up. Its output is in " + (home / "daemon.log").string() + ".";
  EXPECT_EQ(platform.notifications(),
            notice ? std::vector<Notification>{*notice} : std::vector<Notification>{});
  const auto navigations = window()->navigations();
  const std::vector<std::string> after(navigations.begin() + static_cast<std::ptrdiff_t>(opened_before),
                                       navigations.end());
  // An empty opens means no page is opened; otherwise exactly one page, built by page() from that
  // key.
  EXPECT_EQ(after, *c.opens ? std::vector<std::string>{page(c.opens)} : std::vector<std::string>{});
  // item_after is the text after the thread ends, and the item must always be enabled again.
  EXPECT_EQ(shown("restart"), Shown(c.item_after, true));
}

// Builds the notification that every failed restart uses; only the body differs.
Notification could_not_restart(std::string body) {
  return {"The daemon could not be restarted", std::move(body)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Restart,
    ::testing::Values(
        // A restarted daemon writes a key of its own.
        RestartCase{
            "ReadyDaemonReopensThePage",
            "import fs from 'node:fs'; fs.writeFileSync(process.env.QUORVANE_HOME + '/key', 'new-key');",
            true, true, std::nullopt, "new-key", "Restart the daemon"},
        RestartCase{"FailedScriptEvenWithAListener", "console.error('port in use'); process.exit(3);", true,
                    true, could_not_restart("port in use"), "", "Restart the daemon"},
        RestartCase{"MissingScript", std::nullopt, true, true, could_not_restart("{missing restart}"), "",
                    "Restart the daemon"},
        // Nothing runs, so the item starts the daemon instead; here it cannot be.
        RestartCase{"NothingRunsSoItIsStarted", "process.exit(0);", false, true,
                    Notification{"The daemon could not be started", "{missing main}"}, "",
                    "Start the daemon"},
        RestartCase{"AListenerThatWritesNoKeyIsNotUp", "process.exit(0);", true, false,
                    Notification{"The daemon could not be started", "{not up}"}, "", "Start the daemon"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ombrin
