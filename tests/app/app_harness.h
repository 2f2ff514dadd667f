#pragma once
// An application on the fake platform, with a daemon made of small Node.js scripts written by each test,
// an updater whose reach outside is scripted, and threads that are joined when the test ends.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "support/fake_platform.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace ombrin::testing {

// The application's threads, waits and stop, as the real ones, all stopped and joined before it goes. Bodies
// may be held at a gate until the test opens it, so a test can look at what the application did before
// they ran; a body still held when the test ends never runs.
class Threads {
 public:
  ~Threads();
  [[nodiscard]] ThreadStarter starter();
  [[nodiscard]] Pause pauser() { return workers_.pauser(); }
  [[nodiscard]] std::stop_token stop_token() const { return workers_.stop_token(); }
  [[nodiscard]] WhenStopped stop_waker() { return workers_.stop_waker(); }
  [[nodiscard]] std::vector<std::string> names() const;
  // Bodies started while the gate is closed wait until it opens.
  void close_gate();
  void open_gate();
  // Waits until a thread of that name has ended, at most a few seconds.
  [[nodiscard]] bool wait_ended(const std::string& name);
  // The next starts fail, as on a system out of threads.
  bool refuse = false;

 private:
  mutable std::mutex lock_;
  std::condition_variable_any changed_;
  bool gate_open_ = true;
  std::vector<std::string> names_, ended_;
  Workers workers_;
};

// An application on a platform of its own, for tests that make one per case. Its threads, which borrow the
// application, are joined before it goes.
struct OwnApp {
  FakePlatform desktop;
  std::optional<Application> app;
  Threads threads;
  // Builds the application from `given`, its threads started by `threads`, and runs its setup.
  [[nodiscard]] Status start(AppOptions given) {
    given.start_thread = threads.starter();
    given.stop = threads.stop_token();
    given.when_stopped = threads.stop_waker();
    app.emplace(desktop, std::move(given));
    return app->setup();
  }
};

// The Node.js that runs the fixture daemon's scripts.
[[nodiscard]] std::optional<std::filesystem::path> system_node();

class AppTest : public ::testing::Test {
 protected:
  AppTest();

  // Options with quick timings, a daemon installed from `install` and run by the machine's Node.js, an
  // updater that finds nothing, and a watcher that stops after its first pause.
  AppOptions options();
  // Writes one of the daemon's scripts ("main", "stop", "restart") as a module for Node.js.
  void script(const std::string& name, const std::string& source);
  // A key in the daemon home, as the daemon writes it.
  void write_key(const std::string& key);
  // The daemon's page address as the application opens it.
  [[nodiscard]] std::string page(const std::string& key) const;
  // Builds the application and runs its setup step; the window and tray are then on the platform.
  Application& start(AppOptions given);
  Application& start() { return start(options()); }
  [[nodiscard]] std::shared_ptr<FakeWindow> window() const { return platform.window("main"); }
  [[nodiscard]] std::shared_ptr<FakeTray> tray() const { return platform.tray("main"); }
  [[nodiscard]] std::shared_ptr<FakeMenuItem> item(std::string_view id) const {
    return platform.menu()->fake_item(id);
  }
  void click(const std::string& id) { tray()->settings().on_menu_event(id); }

  TempDir temp;
  ScopedEnv env;
  std::filesystem::path install, home;
  std::uint16_t port = 0;
  FakePlatform platform;
  std::optional<Application> app;
  // Declared last, so its threads, which borrow the application, are joined before anything else goes.
  Threads threads;
};

}  // namespace ombrin::testing
