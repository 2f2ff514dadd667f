// Readiness, the opening sequence, stop and restart, driven through Node.js fixture scripts.

#include "daemon/control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "daemon/launch.h"
#include "daemon_sandbox.h"
#include "shell/main_window.h"
#include "support/fake_platform.h"

namespace ombrin {
namespace {

using testing::DaemonTest;
using ::testing::ElementsAre;
using testing::eventually;
using testing::FakeMenuItem;
using testing::FakePlatform;
using testing::FakeWindow;
using ::testing::IsEmpty;
using testing::Notification;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Short enough that a test waits a fraction of a second where the application waits 40 s.
constexpr DaemonTimings kQuick{std::chrono::milliseconds(300), std::chrono::milliseconds(20),
                               std::chrono::milliseconds(300)};

// DAEMON_ROOT and NODE_EXE are set once per process: every test here shares one installed root and the
// machine's Node.js, and writes the scripts it needs into that root.
const fs::path& shared_root() {
  // One installed root for the whole test process, beneath the process folder.
  static const fs::path root = testing::process_folder() / "install";
  return root;
}

// Returns true only when both cells read back as this root and this Node.js, so SetUp can skip
// when other values got there first.
bool claim_cells(const fs::path& node) {
  DAEMON_ROOT.set(InstalledRoot{shared_root()});
  NODE_EXE.set(node);
  const auto* root = std::get_if<InstalledRoot>(DAEMON_ROOT.get());
  return root != nullptr && root->path == shared_root() && NODE_EXE.get() && *NODE_EXE.get() == node;
}

WindowSettings main_settings() {
  WindowSettings settings;
  settings.label = "main";
  return settings;
}

class ControlTest : public DaemonTest {
 protected:
  // Skips without Node.js or when the cells hold other values; otherwise each test starts from an
  // empty daemon folder and an existing home.
  void SetUp() override {
    DaemonTest::SetUp();
    const auto node = testing::system_node();
    if (!node) GTEST_SKIP() << "no Node.js on this machine";
    if (!claim_cells(*node)) GTEST_SKIP() << "the set-once cells hold other values in this process";
    // Clears scripts an earlier test wrote, so a main, stop or restart script a test does not
    // write stays missing.
    fs::remove_all(shared_root() / "daemon");
    fs::create_directories(shared_root() / "daemon");
    fs::create_directories(home);
  }

  void TearDown() override {
    // End a fixture daemon that a test launched.
    const fs::path pid_file = home / "daemon.pid";
    // A launched fixture daemon leaves its pid in home; SIGTERM ends it so it does not outlive the
    // test.
    if (fs::exists(pid_file)) ::kill(std::stoi(read_file(pid_file)), SIGTERM);
  }

  void script(const std::string& name, const std::string& source) {
    write_file(shared_root() / "daemon" / (name + ".mjs"), source);
  }
  void write_key(const std::string& key) { write_file(home / "key", key); }
  std::string page(const std::string& key) const {
    // The page is the daemon's port with the key in the fragment, the form the tests expect
    // wait_and_open to navigate to.
    return "http://127.0.0.1:" + std::to_string(port) + "/#key=" + key;
  }
  std::string not_up() const {
    return "The daemon did not come up. Its output is in " + (home / "daemon.log").string() + ".";
  }
  std::string reason_script(const std::string& reason) const {
    // The script a failed open runs in the window to show its reason, with the reason quoted as a
    // JSON string literal.
    return "document.getElementById('why').textContent = " + json_string_literal(reason);
  }

  // Each test gets a fresh fake window labelled main, the label main_settings gives.
  FakeWindow window{main_settings()};
};

// ---- readiness

TEST_F(DaemonTest, ListeningProbeConnectsToTheDaemonPort) {
  // The probe is false before QUORVANE_PORT names the listener and true after.
  EXPECT_FALSE(daemon_listening());
  testing::Listener listener;
  env.set("QUORVANE_PORT", std::to_string(listener.port()));
  EXPECT_TRUE(daemon_listening());
}

TEST_F(ControlTest, WaitGivesUpNamingTheLog) {
  auto nothing = wait_and_open(window, kQuick);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), not_up());

  // Listening without a key is not ready either.
  testing::Listener listener;
  env.set("QUORVANE_PORT", std::to_string(listener.port()));
  // A key of only white space counts as no key, so the wait still gives up naming the log.
  write_key("  \n");
  auto keyless = wait_and_open(window, kQuick);
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error(), not_up());
  EXPECT_THAT(window.navigations(), IsEmpty());
}

TEST_F(ControlTest, ReadyDaemonOpensItsPage) {
  testing::Listener listener;
  // port is stored so page() builds the address this listener answers on.
  port = listener.port();
  env.set("QUORVANE_PORT", std::to_string(port));
  write_key("k3y\n");
  ASSERT_TRUE(wait_and_open(window, kQuick));
  EXPECT_THAT(window.navigations(), ElementsAre(page("k3y")));
}

TEST_F(ControlTest, KeyIsEncodedByTheUrlParser) {
  testing::Listener listener;
  port = listener.port();
  env.set("QUORVANE_PORT", std::to_string(port));
  // Space, quote, angle brackets and backquote are percent-encoded, the trailing newline is
  // dropped, and the # and %20 after the first # stay as they are.
  write_key("a b\"c<d>e`f#g%20\n");
  ASSERT_TRUE(wait_and_open(window, kQuick));
  EXPECT_THAT(window.navigations(), ElementsAre(page("a%20b%22c%3Cd%3Ee%60f#g%20")));
}

TEST_F(ControlTest, KeyThatAppearsLateIsWaitedFor) {
  testing::Listener listener;
  port = listener.port();
  env.set("QUORVANE_PORT", std::to_string(port));
  // The key appears 100 ms in, while the wait's last timing is 10 s, so the wait must keep looking
  // for the key file rather than give up at once.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    write_key("late");
  });
  const Status opened = wait_and_open(
      window, {std::chrono::milliseconds(300), std::chrono::milliseconds(20), std::chrono::seconds(10)});
  writer.join();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_THAT(window.navigations(), ElementsAre(page("late")));
}

TEST_F(ControlTest, WindowThatIsGoneCannotOpenThePage) {
  testing::Listener listener;
  env.set("QUORVANE_PORT", std::to_string(listener.port()));
  write_key("k");
  // A destroyed window makes the open fail even though the daemon is ready.
  window.destroy();
  auto opened = wait_and_open(window, kQuick);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "Could not open the daemon's page: the window is gone");
}

// ---- opening sequence

TEST_F(ControlTest, ListeningDaemonIsAdoptedWithoutALaunch) {
  // No "main" script exists, so a launch would fail.
  testing::Listener listener;
  port = listener.port();
  env.set("QUORVANE_PORT", std::to_string(port));
  write_key("adopted");

  // Something already listens and a key exists, so the page opens with no launch: no reason script
  // and no log file.
  EXPECT_TRUE(open_daemon(window, kQuick));

  EXPECT_THAT(window.navigations(), ElementsAre(page("adopted")));
  EXPECT_THAT(window.scripts(), IsEmpty());
  EXPECT_FALSE(fs::exists(home / "daemon.log"));
}

TEST_F(ControlTest, FailedLaunchShowsItsReason) {
  // No main script: the launch fails, and its reason is shown in the window through a script, with
  // no navigation.
  EXPECT_FALSE(open_daemon(window, kQuick));
  EXPECT_THAT(window.scripts(), ElementsAre(reason_script("The daemon's code is not at " +
                                                          (shared_root() / "daemon" / "main.mjs").string() +
                                                          ". Set QUORVANE_REPO to the repo.")));
  EXPECT_THAT(window.navigations(), IsEmpty());
}

TEST_F(ControlTest, LaunchedDaemonOpensOnceReady) {
  // The fixture serves the daemon's page and writes the key fresh-key; the 30 s last timing leaves
  // Node.js time to start.
  script("main", read_file(fs::path(OMBRIN_SOURCE_DIR) / "tests/daemon/fixtures/serve_key.mjs"));

  EXPECT_TRUE(open_daemon(
      window, {std::chrono::milliseconds(300), std::chrono::milliseconds(20), std::chrono::seconds(30)}));

  EXPECT_THAT(window.navigations(), ElementsAre(page("fresh-key")));
  // The launched daemon's output goes to daemon.log in home.
  EXPECT_TRUE(eventually([&] { return read_file(home / "daemon.log").starts_with("listening on"); }));
}

TEST_F(ControlTest, DaemonThatDiesShowsWhereItsOutputIs) {
  // A script that exits at once: the wait ends in the not-up text, and its error output lands in
  // the log.
  script("main", "console.error('crashed at start'); process.exit(1);\n");

  EXPECT_FALSE(open_daemon(window, kQuick));

  EXPECT_THAT(window.scripts(), ElementsAre(reason_script(not_up())));
  EXPECT_TRUE(eventually([&] { return read_file(home / "daemon.log") == "crashed at start\n"; }));
}

// ---- stop

TEST_F(ControlTest, StopReportsWhatTheScriptSaid) {
  struct Case {
    const char* source;
    std::optional<std::string> failure;
  };
  // Exit 0 is success whatever was printed; on failure the error is standard output then standard
  // error, trimmed at both ends, or a fixed sentence when both are blank, and an invalid byte
  // becomes the replacement character.
  const std::vector<Case> cases = {
      {"process.exit(0);", std::nullopt},
      {"console.log('stopping anyway'); process.exit(0);", std::nullopt},
      {"process.exit(1);", "The daemon did not stop."},
      {"process.stdout.write(' \\n'); process.stderr.write('\\t'); process.exit(1);",
       "The daemon did not stop."},
      {"process.stdout.write('  still running\\n'); process.stderr.write('pid 42\\n\\n'); process.exit(2);",
       "still running\npid 42"},
      {"process.stdout.write(Buffer.from([0x6f, 0x6b, 0xff, 0x21])); process.exit(1);", "ok\xEF\xBF\xBD!"},
      {"process.kill(process.pid, 'SIGKILL');", "The daemon did not stop."},
  };
  for (const auto& c : cases) {
    script("stop", c.source);
    const Status stopped = stop_daemon();
    if (c.failure) {
      ASSERT_FALSE(stopped) << c.source;
      EXPECT_EQ(stopped.error(), *c.failure) << c.source;
    } else {
      EXPECT_TRUE(stopped) << c.source << ": " << stopped.error();
    }
  }
}

// Each script writes 1 MiB to both streams, error first; if only one pipe were drained at a time,
// the script would block writing to the other and the stop would never return.
TEST_F(ControlTest, ChattyStopScriptCannotStallUs) {
  // Each output far beyond a pipe's buffer, the second one written first.
  script("stop",
         "process.stderr.write('e'.repeat(1 << 20)); process.stdout.write('o'.repeat(1 << 20)); "
         "process.exitCode = 1;");
  const Status stopped = stop_daemon();
  ASSERT_FALSE(stopped);
  // Standard output comes first in the error and standard error after it, whatever order they were
  // written in.
  const std::string expected = std::string(1 << 20, 'o') + std::string(1 << 20, 'e');
  // EXPECT_TRUE keeps two MiB of text out of a failure message, which reports the size and the
  // count of output bytes instead.
  EXPECT_TRUE(stopped.error() == expected)
      << "got " << stopped.error().size() << " bytes, "
      << std::count(stopped.error().begin(), stopped.error().end(), 'o') << " of them from standard output";
}

TEST_F(ControlTest, StopWithoutItsScriptSaysWhereItLooked) {
  const Status stopped = stop_daemon();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "The daemon's code is not at " +
                                 (shared_root() / "daemon" / "stop.mjs").string() +
                                 ". Set QUORVANE_REPO to the repo.");
}

TEST_F(ControlTest, QuitExitsWhetherOrNotTheDaemonStopped) {
  // A failed stop adds one notification and a clean stop none; either way the app exits with code
  // 0.
  for (const auto& [source, notifications] :
       {std::pair{"process.exit(1);",
                  std::vector<Notification>{{"The daemon could not be stopped", "The daemon did not stop."}}},
        std::pair{"process.exit(0);", std::vector<Notification>{}}}) {
    script("stop", source);
    FakePlatform platform;
    App app(platform);
    stop_and_quit(app);
    EXPECT_EQ(platform.notifications(), notifications) << source;
    EXPECT_EQ(platform.exit_code(), 0) << source;
  }
}

// ---- restart

struct RestartCase {
  const char* name;
  std::optional<std::string> source;  // none: no restart script at all
  // Whether a listener stands in for the daemon once the script has run.
  bool listening;
  // Whether a key file is written.
  bool key;
  // Whether the main window exists when the restart runs.
  bool window;
  // The body of the one notification, under its title; none: no notification.
  std::optional<std::pair<std::string, std::string>> notice;
  // Whether the main window is expected to open the page with the new key.
  bool navigates;
};

// Prints each parameter as its case name in gtest output.
void PrintTo(const RestartCase& c, std::ostream* os) { *os << c.name; }

class Restart : public ControlTest, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(Restart, EndsWithTheItemReset) {
  const auto& c = GetParam();
  if (c.source) script("restart", *c.source);
  std::optional<testing::Listener> listener;
  if (c.listening) {
    listener.emplace();
    port = listener->port();
    env.set("QUORVANE_PORT", std::to_string(port));
  }
  if (c.key) write_key("after-restart");
  FakePlatform platform;
  App app(platform);
  if (c.window) {
    ASSERT_TRUE(platform.create_window(main_settings()));
  }
  // The item starts as the disabled restarting item; every case expects restart_daemon to leave it
  // reset and enabled.
  auto item = std::make_shared<FakeMenuItem>("restart", "Restarting the daemon\xE2\x80\xA6");
  item->set_enabled(false);

  restart_daemon(app, item, kQuick);

  // {missing} and {not up} are markers for texts that depend on the shared root and on home, so
  // they are filled in here.
  std::string text = c.notice ? c.notice->second : "";
  if (text == "{missing}")
    text = "The daemon's code is not at " + (shared_root() / "daemon" / "restart.mjs").string() +
           ". Set QUORVANE_REPO to the repo.";
  if (text == "{not up}") text = not_up();
  if (c.notice)
    EXPECT_THAT(platform.notifications(), ElementsAre(Notification{c.notice->first, text}));
  else
    EXPECT_THAT(platform.notifications(), IsEmpty());
  if (c.window) {
    if (c.navigates)
      EXPECT_THAT(platform.window("main")->navigations(), ElementsAre(page("after-restart")));
    else
      EXPECT_THAT(platform.window("main")->navigations(), IsEmpty());
  }
  EXPECT_EQ(item->text(), "Restart the daemon");
  EXPECT_TRUE(item->enabled());
}

// The title every failed restart notification carries, with the given body under it.
std::pair<std::string, std::string> could_not_restart(std::string body) {
  return {"The daemon could not be restarted", std::move(body)};
}

// A failing script's output wins even with a listener, a missing key gives the not-up text under
// the title Ombrin, and with no window a ready daemon neither navigates nor notifies.
INSTANTIATE_TEST_SUITE_P(
    Cases, Restart,
    ::testing::Values(
        RestartCase{"ReadyDaemonReopensThePage", "process.exit(0);", true, true, true, std::nullopt, true},
        RestartCase{"NothingListensAfterASilentScript", "process.exit(0);", false, true, true,
                    could_not_restart("The daemon did not come back."), false},
        RestartCase{"NothingListensAfterAChattyScript", "console.log(' restarted \\n'); process.exit(0);",
                    false, true, true, could_not_restart("restarted"), false},
        RestartCase{"FailedScriptEvenWithAListener", "console.error('port in use'); process.exit(3);", true,
                    true, true, could_not_restart("port in use"), false},
        RestartCase{"MissingScript", std::nullopt, true, true, true, could_not_restart("{missing}"), false},
        RestartCase{"NoKeyAfterRestart", "process.exit(0);", true, false, true,
                    std::pair<std::string, std::string>{"Ombrin", "{not up}"}, false},
        RestartCase{"NoWindowToOpen", "process.exit(0);", true, true, false, std::nullopt, false}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ombrin
