/*
 * Tests the update install flow against a fake platform. install_update, idle_release and
 * install_pending run with InstallHooks whose download, daemon stop, install and thread start are
 * replaced by recording lambdas. Each hook appends its name to `calls`, so tests can compare the
 * order of steps. The download hook also snapshots UpdateState under its lock and then waits on
 * `gate`, which lets a test hold an install mid-flight. Threads started by the code under test go
 * through `Threads`, so tests can count, await and join them. SignedInstall uses the real install
 * hook with a minisign key and a folder to replace.
 */
#include "update/install.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "fake_platform.h"
#include "installed_copy.h"
#include "support/file_text.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_key.h"
#include "tar_builder.h"

namespace ombrin::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Upper bound for every wait in these tests, so a hung install fails the test instead of blocking
// it forever.
constexpr auto kDeadline = 20s;

// Stands in for detached threads: the test can count them, wait for them and join them.
class Threads {
 public:
  // The start is counted under the lock before the thread exists, so started() already includes it
  // when start returns. The thread counts itself finished only after the task returns, then wakes
  // any waiters.
  void start(std::function<void()> task) {
    std::lock_guard guard(lock_);
    ++started_;
    threads_.emplace_back([this, task = std::move(task)] {
      task();
      std::lock_guard inner(lock_);
      ++finished_;
      changed_.notify_all();
    });
  }
  int started() {
    std::lock_guard guard(lock_);
    return started_;
  }
  // Answers false if fewer than `count` tasks have finished within kDeadline. The counts add up
  // over the whole fixture, so callers pass running totals, such as 2 and then 3.
  bool wait_finished(int count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, kDeadline, [&] { return finished_ >= count; });
  }
  // Swaps the threads out under the lock and joins them outside it. Finishing threads take the
  // same lock to count themselves, so joining while holding it would deadlock.
  void join_all() {
    std::vector<std::thread> threads;
    {
      std::lock_guard guard(lock_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
  int started_ = 0;
  int finished_ = 0;
};

// Holds the download until the test lets it go.
class Gate {
 public:
  void close() {
    std::lock_guard guard(lock_);
    open_ = false;
  }
  void open() {
    std::lock_guard guard(lock_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits while the gate is closed, for at most kDeadline. After the deadline it returns anyway
  // and the download goes on.
  void pass() {
    std::unique_lock guard(lock_);
    changed_.wait_for(guard, kDeadline, [&] { return open_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  // Starts open, so downloads pass straight through unless a test closes the gate.
  bool open_ = true;
};

// What the state and the item showed at one moment.
struct Seen {
  bool when_idle = false;
  bool installing = false;
  std::optional<std::string> error;
  // Whether `$APPIMAGE.previous` existed when the download began; false when APPIMAGE is unset.
  bool previous_appimage = false;
};

// Each test gets a fresh App holding an UpdateState, an UpdateItem around `item`, and hooks wired
// to the fields below. The `*_answer` fields choose what the fake hooks return.
class InstallFlow : public ::testing::Test {
 protected:
  FakePlatform platform;
  App app{platform};
  // The placeholder text lets tests detect that nothing relabelled the item.
  std::shared_ptr<FakeMenuItem> item = std::make_shared<FakeMenuItem>("update", "(not refreshed)");
  Threads threads;
  Gate gate;

  std::mutex lock;
  std::vector<std::string> calls;  // "download", "stop", "install" in order
  std::optional<Seen> seen_at_download;
  // Defaults to installed, because the refusal cases show install_update turning down a
  // development run with "Only the installed app updates itself."
  bool installed = true;
  Result<std::string> download_answer = std::string("release bytes");
  Status stop_answer;
  Status install_answer;
  // These two flags route the install and download hooks to the defaults captured in SetUp instead
  // of the canned answers.
  bool real_install = false;
  bool real_download = false;

  void SetUp() override {
    app.emplace<UpdateState>();
    app.manage(UpdateItem{item});
    InstallHooks hooks;
    hooks.is_installed = [this] { return installed; };
    // Keeps the default download before replacing it. The new lambda holds its own copy, so
    // real_download can still reach it.
    auto default_download = hooks.download;
    hooks.download = [this, default_download](const AvailableUpdate& release) -> Result<std::string> {
      record("download");
      {
        // Taken under state.lock, so it shows exactly what the install set before downloading.
        // Tests use it to check that when_idle and error were cleared and installing was set.
        auto& state = *app.state<UpdateState>();
        std::lock_guard guard(state.lock);
        const char* appimage = std::getenv("APPIMAGE");
        seen_at_download = Seen{state.when_idle, state.installing, state.error,
                                appimage && fs::exists(std::string(appimage) + ".previous")};
      }
      // Blocks here while the gate is closed, keeping the install in its downloading phase so the
      // test can fire more triggers or inspect the item.
      gate.pass();
      return real_download ? default_download(release) : download_answer;
    };
    hooks.stop_daemon = [this] {
      record("stop");
      return stop_answer;
    };
    auto default_install = hooks.install;
    hooks.install = [this, default_install](App& owner, const AvailableUpdate& release,
                                            std::span<const std::uint8_t> bytes, const std::string& key) {
      record("install");
      return real_install ? default_install(owner, release, bytes, key) : install_answer;
    };
    // Every thread the code under test starts goes into `threads`, so tests can count it and
    // TearDown can join it.
    hooks.start_thread = [this](std::function<void()> task) { threads.start(std::move(task)); };
    app.manage(std::move(hooks));
  }
  // Opens the gate first. A download still waiting at the gate would otherwise hold its thread
  // until kDeadline before join_all could return.
  void TearDown() override {
    gate.open();
    threads.join_all();
  }

  void record(const std::string& call) {
    std::lock_guard guard(lock);
    calls.push_back(call);
  }
  std::vector<std::string> recorded() {
    std::lock_guard guard(lock);
    return calls;
  }
  int count(const std::string& call) { return static_cast<int>(std::ranges::count(recorded(), call)); }
  InstallHooks& hooks() { return *app.state<InstallHooks>(); }

  // Sets state.pending directly. The empty default signature is enough for the fake install hook;
  // SignedInstall passes a real one.
  void offer(const std::string& version = "1.2.3", const std::string& url = "https://example.test/r.tar.gz",
             const std::string& signature = "") {
    auto& state = *app.state<UpdateState>();
    std::lock_guard guard(state.lock);
    state.pending = AvailableUpdate{version, "notes", std::nullopt, url, signature};
  }
  // Runs `read` under state.lock and answers its result. Callers that only write still return 0,
  // because the return type is deduced from the lambda.
  template <class F>
  auto with_state(F read) {
    auto& state = *app.state<UpdateState>();
    std::lock_guard guard(state.lock);
    return read(state);
  }
};

// Each case must fail with its message and leave the state flags, the thread count, the item text
// and the notifications as they were. The first case has a release pending yet gets the
// development-run message, so the installed check comes before the pending check.
TEST_F(InstallFlow, InstallUpdateRefusesWithoutChangingAnything) {
  struct Case {
    const char* name;
    bool installed;
    bool pending;
    bool when_idle;
    std::string expected;
  };
  const Case cases[] = {
      {"development run, release pending", false, true, false, "Only the installed app updates itself."},
      {"development run, idle", false, true, true, "Only the installed app updates itself."},
      {"nothing pending", true, false, false, "There is no update to install."},
      {"nothing pending, idle", true, false, true, "There is no update to install."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    installed = c.installed;
    with_state([&](UpdateState& state) {
      if (c.pending)
        state.pending = AvailableUpdate{"1.2.3", std::nullopt, std::nullopt, "u", "s"};
      else
        state.pending.reset();
      return 0;
    });
    auto result = install_update(app, c.when_idle);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.expected);
    EXPECT_FALSE(
        with_state([](UpdateState& s) { return s.when_idle || s.installing || s.error.has_value(); }));
    EXPECT_EQ(threads.started(), 0);
    EXPECT_EQ(item->text(), "(not refreshed)");
    EXPECT_TRUE(platform.notifications().empty());
  }
}

// In the build-folder binary rerun_as_installed_copy runs this test in the outside copy and
// answers true, so the body's assertions run only in that copy.
TEST_F(InstallFlow, WhenIdleOnlyMarksTheRequestAndTheItemSaysSo) {
  if (rerun_as_installed_copy()) return;
  offer();
  ASSERT_TRUE(install_update(app, true));
  EXPECT_TRUE(with_state([](UpdateState& s) { return s.when_idle && !s.installing; }));
  EXPECT_EQ(threads.started(), 0);
  EXPECT_EQ(item->text(), "Ombrin 1.2.3 goes in when Streams are idle");
  EXPECT_TRUE(item->enabled());

  // A running Stream holds it back; the first idle board starts it.
  idle_release(app, true);
  EXPECT_EQ(threads.started(), 0);
  // With no Stream running, the same call now starts exactly one install thread.
  idle_release(app, false);
  EXPECT_EQ(threads.started(), 1);
  ASSERT_TRUE(threads.wait_finished(1));
  ASSERT_TRUE(seen_at_download);
  // The snapshot shows the request cleared and installing set before the download hook ran.
  EXPECT_FALSE(seen_at_download->when_idle) << "the install clears the request as it starts";
  EXPECT_TRUE(seen_at_download->installing);
}

// Only the first row, where the request is set, no install is running and nothing is running,
// starts a thread. The download fails with "offline", so each started install ends quickly, and
// join_all clears it before the next row.
TEST_F(InstallFlow, IdleReleaseStartsOnlyWhenAskedNotInstallingAndIdle) {
  struct Case {
    bool when_idle;
    bool installing;
    bool any_running;
    bool starts;
  };
  const Case cases[] = {
      {true, false, false, true},
      {true, false, true, false},
      {false, false, false, false},
      {true, true, false, false},
  };
  offer();
  download_answer = fail("offline");
  for (const auto& c : cases) {
    // The trace shows the three flags as digits, for example 110 for the second row.
    SCOPED_TRACE(::testing::Message() << c.when_idle << c.installing << c.any_running);
    with_state([&](UpdateState& s) {
      s.when_idle = c.when_idle;
      s.installing = c.installing;
      return 0;
    });
    const int before = threads.started();
    idle_release(app, c.any_running);
    EXPECT_EQ(threads.started() - before, c.starts ? 1 : 0);
    threads.join_all();
  }
}

// Expects download, then stop, then install, then stop again, one restart and no notification. The
// earlier error is cleared before the download, while installing and pending stay set afterwards.
TEST_F(InstallFlow, ASuccessfulInstallStopsTheDaemonTwiceAndRestarts) {
  if (rerun_as_installed_copy()) return;
  offer();
  with_state([](UpdateState& s) {
    s.error = "an earlier failure";
    return 0;
  });
  // Holding the download lets the test read the item's "Installing" label while the install runs.
  gate.close();
  ASSERT_TRUE(install_update(app, false));
  EXPECT_EQ(threads.started(), 1);
  ASSERT_TRUE(platform.wait_until([&] { return count("download") == 1; }, kDeadline));
  EXPECT_EQ(item->text(), "Installing Ombrin 1.2.3\u2026");
  EXPECT_FALSE(item->enabled());
  EXPECT_EQ(seen_at_download->error, std::nullopt);
  gate.open();
  ASSERT_TRUE(threads.wait_finished(1));

  // The daemon is stopped once before the install hook and once after it.
  EXPECT_EQ(recorded(), (std::vector<std::string>{"download", "stop", "install", "stop"}));
  EXPECT_EQ(platform.restarts(), 1);
  EXPECT_TRUE(platform.notifications().empty());
  EXPECT_TRUE(with_state([](UpdateState& s) { return s.installing && s.pending && !s.error; }));
}

// install_pending runs on the calling thread here, so no waiting is needed. Both stops fail and
// each adds its own notification, yet the install and the restart still happen.
TEST_F(InstallFlow, AFailedDaemonStopIsReportedAndTheInstallGoesOn) {
  offer();
  stop_answer = fail("The daemon did not stop.");
  install_pending(app);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"download", "stop", "install", "stop"}));
  EXPECT_EQ(platform.notifications(),
            (std::vector<Notification>{{"The old daemon could not be stopped", "The daemon did not stop."},
                                       {"The old daemon could not be stopped", "The daemon did not stop."}}));
  EXPECT_EQ(platform.restarts(), 1);
}

// The first call finds nothing pending, and the second finds installing already set. Neither
// records a hook call nor relabels the item.
TEST_F(InstallFlow, NothingPendingOrAnotherInstallRunningEndsAtOnce) {
  install_pending(app);
  offer();
  with_state([](UpdateState& s) {
    s.installing = true;
    return 0;
  });
  install_pending(app);
  EXPECT_TRUE(recorded().empty());
  EXPECT_EQ(item->text(), "(not refreshed)");
}

// Three triggers race: install_update, idle_release with the idle request set, and a direct
// install_pending on a test thread, so started() reaches 3. While the gate holds the one download,
// the other two return without doing anything. The single failure then gives one notification.
TEST_F(InstallFlow, TwoTriggersAtOnceGiveExactlyOneDownload) {
  offer();
  with_state([](UpdateState& s) {
    s.when_idle = true;
    return 0;
  });
  gate.close();
  download_answer = fail("the network went away");
  ASSERT_TRUE(install_update(app, false));
  idle_release(app, false);
  threads.start([&] { install_pending(app); });
  ASSERT_EQ(threads.started(), 3);
  // All but the one install that got in end without doing anything while it downloads.
  ASSERT_TRUE(threads.wait_finished(2));
  EXPECT_EQ(count("download"), 1);
  gate.open();
  ASSERT_TRUE(threads.wait_finished(3));
  EXPECT_EQ(count("download"), 1);
  EXPECT_EQ(platform.notifications().size(), 1u);
}

// An idle request made during a failing install survives it. The error is stored, the item goes
// back to the idle label, and the next idle board with no Stream running starts a second install
// and a second download.
TEST_F(InstallFlow, AFailedInstallLeavesTheIdleRequestForTheNextIdleBoard) {
  if (rerun_as_installed_copy()) return;
  offer();
  gate.close();
  download_answer = fail("the network went away");
  ASSERT_TRUE(install_update(app, false));
  ASSERT_TRUE(platform.wait_until([&] { return count("download") == 1; }, kDeadline));

  // Asking for an idle install during a running one sets when_idle but keeps the Installing label
  // and the item disabled.
  ASSERT_TRUE(install_update(app, true));
  EXPECT_TRUE(with_state([](UpdateState& s) { return s.when_idle && s.installing; }));
  EXPECT_EQ(item->text(), "Installing Ombrin 1.2.3\u2026");
  EXPECT_FALSE(item->enabled());
  idle_release(app, false);
  EXPECT_EQ(threads.started(), 1) << "no second install while one runs";

  gate.open();
  ASSERT_TRUE(threads.wait_finished(1));
  EXPECT_TRUE(with_state([](UpdateState& s) {
    return s.when_idle && !s.installing &&
           s.error == "The update could not be installed: the network went away";
  }));
  EXPECT_EQ(item->text(), "Ombrin 1.2.3 goes in when Streams are idle");
  EXPECT_TRUE(item->enabled());

  // A running Stream still holds the request back after the failure.
  idle_release(app, true);
  EXPECT_EQ(threads.started(), 1);
  idle_release(app, false);
  EXPECT_EQ(threads.started(), 2);
  ASSERT_TRUE(threads.wait_finished(2));
  EXPECT_EQ(count("download"), 2);
}

// A real download from a loopback HTTPS server, trusted through SSL_CERT_FILE, that answers 404.
// The daemon is never stopped, the error is stored and notified, the release stays pending, and
// the item offers the install again.
TEST_F(InstallFlow, NotFoundLeavesTheDaemonAloneAndOffersTheReleaseAgain) {
  if (rerun_as_installed_copy()) return;
  TempDir dir;
  TestCa ca(dir / "ca");
  setenv("SSL_CERT_FILE", ca.ca_cert.c_str(), 1);
  fs::create_directories(dir / "root");
  HttpsServer server(dir / "root", ca, dir / "server");
  server.answer("/ombrin-1.2.3.tar.gz", 404);
  real_download = true;
  offer("1.2.3", server.url("/ombrin-1.2.3.tar.gz"));

  install_pending(app);

  const std::string message =
      "The update could not be installed: Download request failed with status: 404 Not Found";
  EXPECT_EQ(recorded(), std::vector<std::string>{"download"});
  EXPECT_EQ(platform.notifications(), (std::vector<Notification>{{"Ombrin was not updated", message}}));
  EXPECT_TRUE(with_state([&](UpdateState& s) {
    return !s.installing && !s.when_idle && s.error == message && s.pending && s.pending->version == "1.2.3";
  }));
  EXPECT_EQ(item->text(), "Install Ombrin 1.2.3");
  EXPECT_TRUE(item->enabled());
  EXPECT_EQ(platform.restarts(), 0);
}

// Fills `dir/lib/ombrin` with an old executable, points the platform's resource folder there and
// uses the real install hook. `before` records the tree so failing cases can show it unchanged.
class SignedInstall : public InstallFlow {
 protected:
  TempDir dir;
  TestKey key{dir / "key"};
  fs::path install = dir / "lib" / "ombrin";
  std::map<std::string, std::string> before;

  void SetUp() override {
    InstallFlow::SetUp();
    fs::create_directories(install);
    write_file(install / "ombrin", "old program");
    fs::permissions(install / "ombrin", fs::perms(0755));
    platform.resource_dir_ = install;
    real_install = true;
    before = listing();
  }
  // Maps each path under lib, relative to dir, to its file contents, or to "" for folders.
  // Comparing two listings then catches added, removed or changed entries.
  std::map<std::string, std::string> listing() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "lib"))
      files[entry.path().lexically_relative(dir.path()).string()] =
          entry.is_regular_file() ? read_file(entry) : "";
    return files;
  }
  // A release archive signed with `signer`, offered as `version`.
  void offer_signed(const TestKey& signer, const std::string& comment, const std::string& version) {
    const std::string archive = make_tar_gz({file_entry("ombrin", "new program", 0755)});
    write_file(dir / "release.tar.gz", archive);
    download_answer = archive;
    offer(version, "https://example.test/r.tar.gz", signer.sign(dir / "release.tar.gz", comment));
  }
};

TEST_F(SignedInstall, AProperlySignedReleaseReplacesTheFolderAndRestarts) {
  hooks().public_key = key.public_key();
  offer_signed(key, "version:1.2.3", "1.2.3");
  install_pending(app);
  EXPECT_EQ(recorded(), (std::vector<std::string>{"download", "stop", "install", "stop"}));
  EXPECT_TRUE(platform.notifications().empty()) << platform.notifications().front().body;
  EXPECT_EQ(read_file(install / "ombrin"), "new program");
  // The replaced folder is kept beside the new one as ombrin.previous.
  EXPECT_EQ(read_file(dir / "lib" / "ombrin.previous" / "ombrin"), "old program");
  EXPECT_EQ(platform.restarts(), 1);
}

// Two cases: a signature made with another key, and a trusted comment naming a different version
// than the one announced. Each must stop the daemon once before verification, notify with the
// reason, store that same text as the error, leave the folder listing as it was and not restart.
TEST_F(SignedInstall, AReleaseThatFailsVerificationLeavesTheDaemonStoppedAndTheFolderUntouched) {
  TestKey other(dir / "other");
  hooks().public_key = key.public_key();
  struct Case {
    const char* name;
    const TestKey& signer;
    const char* comment;
    const char* announced;
    std::string reason_start;
  };
  const Case cases[] = {
      {"another key", other, "version:1.2.3", "1.2.3", "the signature was made with another key (key ID "},
      {"another version", key, "version:1.2.2", "1.2.3",
       "The update was signed for version 1.2.2 but the update endpoint announced version 1.2.3."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer_signed(c.signer, c.comment, c.announced);
    // The fixture carries over between cases, so counts are taken before each run and compared as
    // differences.
    const int notices = static_cast<int>(platform.notifications().size());
    const int stops = count("stop");
    install_pending(app);
    EXPECT_EQ(count("stop"), stops + 1) << "stopped before the verification, not after";
    const auto notifications = platform.notifications();
    ASSERT_EQ(static_cast<int>(notifications.size()), notices + 1);
    EXPECT_EQ(notifications.back().title, "Ombrin was not updated");
    EXPECT_TRUE(notifications.back().body.starts_with("The update could not be installed: " + c.reason_start))
        << notifications.back().body;
    EXPECT_EQ(with_state([](UpdateState& s) { return s.error; }), notifications.back().body);
    EXPECT_FALSE(with_state([](UpdateState& s) { return s.installing; }));
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(platform.restarts(), 0);
  }
}

// With APPIMAGE set, the running image is copied to `<image>.previous` before the download hook
// runs, and the hook records whether that file exists. A missing image gives no copy, and the
// install still reaches the download. The download then fails with "stop here", so nothing more
// happens.
TEST_F(InstallFlow, TheAppImageIsCopiedAsidePreviousBeforeTheDownload) {
  TempDir dir;
  download_answer = fail("stop here");
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing AppImage" : "missing AppImage");
    const auto appimage = dir / (exists ? "Ombrin.AppImage" : "Missing.AppImage");
    if (exists) write_file(appimage, "the running image");
    setenv("APPIMAGE", appimage.c_str(), 1);
    offer();
    seen_at_download.reset();
    install_pending(app);
    ASSERT_TRUE(seen_at_download);
    EXPECT_EQ(seen_at_download->previous_appimage, exists);
    if (exists) {
      EXPECT_EQ(read_file(appimage.string() + ".previous"), "the running image");
    }
  }
  // Cleared so later tests in this process see no AppImage.
  unsetenv("APPIMAGE");
}

}  // namespace
}  // namespace ombrin::testing
