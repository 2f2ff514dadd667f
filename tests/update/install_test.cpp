// Installing a pending release: the page's request, the idle release, and the install itself, with the
// download, the daemon, the install and the process scripted.
#include <gtest/gtest.h>

#include <map>

#include "support/file_text.h"
#include "support/https_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "support/test_key.h"
#include "tar_builder.h"
#include "update/download.h"
#include "update/minisign.h"
#include "update/partial_download.h"
#include "update/release_install.h"
#include "update/updater_config.h"
#include "updater_harness.h"

namespace ombrin::testing {
namespace {
namespace fs = std::filesystem;

// Every call a successful in-place install records: the daemon is stopped once before the swap and
// once more before the restart.
const std::vector<std::string> kReplacedCalls = {"keep previous", "download", "discard", "verify", "unpack",
                                                 "stop",          "swap",     "stop",    "restart"};

// Builds the expected problem for a failed install; fields other than kind, step and cause keep
// their defaults.
UpdateProblem install_failure(InstallStep step, std::string cause) {
  return {.kind = UpdateProblem::Kind::install_failed, .step = step, .cause = std::move(cause)};
}
UpdateNotice not_updated(const UpdateProblem& problem) {
  return {.kind = UpdateNotice::Kind::not_updated, .problem = problem};
}

TEST(Install, RequestRefusesWithoutChangingAnything) {
  struct Case {
    const char* name;
    bool installed;
    bool pending;
    bool when_idle;
    InstallRefusal::Kind expected;
  };
  // A development run (not installed) is refused as `not_installed` even with a release pending,
  // so that check comes before the pending one.
  const Case cases[] = {
      {"development run, release pending", false, true, false, InstallRefusal::Kind::not_installed},
      {"development run, idle", false, true, true, InstallRefusal::Kind::not_installed},
      {"nothing pending", true, false, false, InstallRefusal::Kind::nothing_pending},
      {"nothing pending, idle", true, false, true, InstallRefusal::Kind::nothing_pending},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh harness per case, so counts and recorded changes start at zero each time.
    Harness h(c.installed);
    if (c.pending) h.offer();
    const UpdateStatus before = h.status();
    // A refusal must leave status, threads, listener changes and recorded calls exactly as they
    // were.
    auto result = h.updater().request_install(c.when_idle);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, c.expected);
    EXPECT_EQ(h.status(), before);
    EXPECT_EQ(h.threads.started(), 0);
    EXPECT_TRUE(h.changes().empty());
    EXPECT_TRUE(h.calls().empty());
  }
}

TEST(Install, WhenIdleOnlyMarksTheRequestAndTellsTheListener) {
  Harness h;
  h.offer();
  // Asking for an install when idle only sets `when_idle` and reports one change; no thread is
  // started yet.
  ASSERT_TRUE(h.updater().request_install(true));
  EXPECT_TRUE(h.status().when_idle);
  EXPECT_FALSE(h.status().installing);
  EXPECT_EQ(h.threads.started(), 0);
  const auto changes = h.changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].status.when_idle);
  EXPECT_EQ(changes[0].status.available, "1.2.3");

  // A running Stream holds it back; the first idle board starts it.
  h.updater().idle_release(true);
  EXPECT_EQ(h.threads.started(), 0);
  h.updater().idle_release(false);
  EXPECT_EQ(h.threads.names(), std::vector<std::string>{"install"});
  ASSERT_TRUE(h.threads.wait_finished(1));
  // The status captured when the download was reached, i.e. during the install itself.
  const auto seen = h.seen_at_download();
  ASSERT_TRUE(seen);
  EXPECT_FALSE(seen->status.when_idle) << "the install clears the request as it starts";
  EXPECT_TRUE(seen->status.installing);
}

TEST(Install, IdleReleaseStartsOnlyWhenAskedNotInstallingAndIdle) {
  struct Case {
    bool when_idle;
    bool installing;
    bool any_running;
    bool starts;
  };
  // Columns are when_idle, installing, any_running, starts; only the first row may start an
  // install.
  const Case cases[] = {
      {true, false, false, true},
      {true, false, true, false},
      {false, false, false, false},
      {true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.when_idle << c.installing << c.any_running);
    Harness h;
    // The download fails at once, so any install started in a case ends without going further.
    h.download = [](const AvailableUpdate&, const TransferProgress&) -> Result<std::string> {
      return fail("offline");
    };
    h.offer();
    if (c.installing) {
      // With the gate closed, the first install stays inside its download, which keeps
      // `installing` true for the rest of the case.
      h.download_gate.close();
      ASSERT_TRUE(h.updater().request_install(false));
      ASSERT_TRUE(h.wait_for_call("download", 1));
    }
    if (c.when_idle) {
      ASSERT_TRUE(h.updater().request_install(true));
    }
    ASSERT_EQ(h.status().when_idle, c.when_idle);
    ASSERT_EQ(h.status().installing, c.installing);
    // Counted relative to this point so the parked install from above is not counted as a start.
    const int before = h.threads.started();
    h.updater().idle_release(c.any_running);
    EXPECT_EQ(h.threads.started() - before, c.starts ? 1 : 0);
  }
}

TEST(Install, WithoutAThreadTheReleaseStaysOnOffer) {
  Harness h;
  h.offer();
  // Thread starts now fail; the first request's answer is ignored because only its side effects
  // are checked.
  h.threads.refuse = true;
  // Whatever the request answers, nothing may be marked as installing.
  (void)h.updater().request_install(false);
  ASSERT_TRUE(h.updater().request_install(true));
  h.updater().idle_release(false);
  EXPECT_EQ(h.threads.started(), 0);
  EXPECT_TRUE(h.calls().empty());
  EXPECT_FALSE(h.status().installing);
  EXPECT_EQ(h.status().available, "1.2.3");
  // With `when_idle` still set, clearing `refuse` and releasing again runs the whole install.
  EXPECT_TRUE(h.status().when_idle) << "the next idle board tries again";

  h.threads.refuse = false;
  h.updater().idle_release(false);
  ASSERT_TRUE(h.threads.wait_finished(1));
  EXPECT_EQ(h.calls(), kReplacedCalls);
}

TEST(Install, ASuccessfulInstallStopsTheDaemonTwiceAndRestarts) {
  Harness h;
  h.offer();
  // A failed check leaves an error in the status so the test can see the install clear it.
  h.feed(fail("an earlier failure"));
  (void)h.updater().check();
  ASSERT_TRUE(h.status().error);
  // Holds the install inside its download so the status during the install can be compared.
  h.download_gate.close();
  ASSERT_TRUE(h.updater().request_install(false));
  EXPECT_EQ(h.threads.started(), 1);
  ASSERT_TRUE(h.wait_for_call("download", 1));
  // The status expected during the install: the earlier error is gone and `when_idle` is false.
  const UpdateStatus installing{.current = kCurrentVersion,
                                .can_update = true,
                                .available = "1.2.3",
                                .notes = "notes for 1.2.3",
                                .when_idle = false,
                                .installing = true,
                                .error = std::nullopt,
                                .manual_check = ManualCheck::none};
  EXPECT_EQ(h.status(), installing);
  EXPECT_EQ(h.seen_at_download()->status, installing) << "the earlier error is cleared as the install starts";
  h.download_gate.open();
  ASSERT_TRUE(h.threads.wait_finished(1));

  EXPECT_EQ(h.calls(), kReplacedCalls);
  // A successful install tells the listener nothing and leaves the status at `installing`.
  EXPECT_TRUE(h.notices().empty());
  EXPECT_EQ(h.status(), installing);
}

TEST(Install, HowTheReleaseWentInDecidesHowTheProcessEnds) {
  struct Case {
    const char* name;
    InstallOutcome outcome;
    std::vector<std::string> calls;
  };
  // `handed_over` ends with `exit` right after the swap, with no second stop and no restart.
  const Case cases[] = {
      {"replaced in place", InstallOutcome::replaced, kReplacedCalls},
      {"handed to an installer",
       InstallOutcome::handed_over,
       {"keep previous", "download", "discard", "verify", "unpack", "stop", "swap", "exit"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.swap = [&] { return std::expected<InstallOutcome, InstallFailure>(c.outcome); };
    h.offer();
    // Runs on the calling thread: the calls are checked right after it returns, with no wait.
    h.updater().install_pending();
    EXPECT_EQ(h.calls(), c.calls);
    EXPECT_TRUE(h.notices().empty());
    EXPECT_TRUE(h.status().installing);
    EXPECT_EQ(h.status().error, std::nullopt);
  }
}

TEST(Install, AFailedDaemonStopIsReportedAndTheInstallGoesOn) {
  Harness h;
  h.offer();
  // Both stops fail, giving two identical notices, yet every later step still runs.
  h.stop_answer = fail("The daemon did not stop.");
  h.updater().install_pending();
  EXPECT_EQ(h.calls(), kReplacedCalls);
  const UpdateNotice stop_failed{.kind = UpdateNotice::Kind::daemon_not_stopped,
                                 .cause = "The daemon did not stop."};
  EXPECT_EQ(h.notices(), (std::vector{stop_failed, stop_failed}));
}

TEST(Install, NothingPendingOrAnotherInstallRunningEndsAtOnce) {
  Harness h;
  // With nothing offered, the install ends before any call and without telling the listener.
  h.updater().install_pending();
  EXPECT_TRUE(h.calls().empty());
  EXPECT_TRUE(h.changes().empty());

  h.offer();
  h.download_gate.close();
  ASSERT_TRUE(h.updater().request_install(false));
  ASSERT_TRUE(h.wait_for_call("download", 1));
  // A second install while the first sits in its download must add neither calls nor changes.
  const auto changes = h.changes().size();
  h.updater().install_pending();
  EXPECT_EQ(h.calls(), (std::vector<std::string>{"keep previous", "download"}));
  EXPECT_EQ(h.changes().size(), changes);
}

TEST(Install, TwoTriggersAtOnceGiveExactlyOneDownload) {
  Harness h;
  h.offer();
  // Sets `when_idle` so that `idle_release(false)` below becomes a third trigger.
  ASSERT_TRUE(h.updater().request_install(true));
  h.download = [](const AvailableUpdate&, const TransferProgress&) -> Result<std::string> {
    return fail("the network went away");
  };
  h.download_gate.close();
  // Held back until all three are started, so they race for the install.
  h.threads.held.close();
  // Three triggers: an immediate request, the idle release, and a direct `install_pending` on its
  // own thread.
  ASSERT_TRUE(h.updater().request_install(false));
  h.updater().idle_release(false);
  ASSERT_TRUE(h.threads.start("click", [&h] { h.updater().install_pending(); }));
  ASSERT_EQ(h.threads.started(), 3);
  h.threads.held.open();
  // All but the one install that got in end without doing anything while it downloads.
  ASSERT_TRUE(h.threads.wait_finished(2));
  EXPECT_EQ(h.count("download"), 1);
  h.download_gate.open();
  ASSERT_TRUE(h.threads.wait_finished(3));
  EXPECT_EQ(h.count("download"), 1);
  // Only the one download that ran, and failed, produced a notice.
  EXPECT_EQ(h.notices().size(), 1u);
}

// The tray shows how far a download got: whole percents, the first at once, then at most one per quarter
// second, and always the end; a download of unknown size tells nothing. A failed install forgets it.
TEST(Install, DownloadProgressIsToldAFewTimesASecond) {
  struct Step {
    long at_ms;
    std::size_t received;
    std::optional<std::size_t> total;
  };
  const Step steps[] = {
      {0, 100, std::nullopt},  // no size announced
      {0, 0, 1000},            // shown at once
      {10, 4, 1000},           // still 0 %
      {20, 450, 1000},         // too soon after the last
      {300, 460, 1000},        // shown
      {310, 999, 1000},        // too soon
      {320, 1000, 1000},       // the end is always shown
      {330, 2000, 1000},       // more than announced stays at the end
  };
  Harness h;
  h.offer();
  // Each step moves the harness clock, then reports progress; the download then fails so the
  // status is reset.
  h.download = [&](const AvailableUpdate&, const TransferProgress& progress) -> Result<std::string> {
    for (const Step& step : steps) {
      h.clock_ms = step.at_ms;
      progress(step.received, step.total);
    }
    return fail("the disk is full");
  };
  ASSERT_TRUE(h.updater().request_install(false));
  ASSERT_TRUE(h.threads.wait_finished(1));

  // Collapses runs of equal values, so only changes of the shown percent count; a leading
  // `nullopt` is skipped because it equals the empty starting point.
  std::vector<std::optional<int>> told;
  for (const Change& change : h.changes())
    if (change.status.progress != (told.empty() ? std::nullopt : told.back()))
      told.push_back(change.status.progress);
  // 460 of 1000 gives 46 at 300 ms, 250 ms or more after 0 at 0 ms; 450 at 20 ms came too soon,
  // and 2000 of 1000 stays at 100.
  EXPECT_EQ(told, (std::vector<std::optional<int>>{0, 46, 100, std::nullopt}));
  EXPECT_FALSE(h.status().progress);
}

TEST(Install, AFailedInstallLeavesTheIdleRequestForTheNextIdleBoard) {
  Harness h;
  h.offer();
  h.download_gate.close();
  h.download = [](const AvailableUpdate&, const TransferProgress&) -> Result<std::string> {
    return fail("the network went away");
  };
  ASSERT_TRUE(h.updater().request_install(false));
  ASSERT_TRUE(h.wait_for_call("download", 1));

  // A request when idle made during a running install is kept, alongside `installing`.
  ASSERT_TRUE(h.updater().request_install(true));
  EXPECT_TRUE(h.status().when_idle);
  EXPECT_TRUE(h.status().installing);
  // Nothing is running, but the install already under way blocks a second start.
  h.updater().idle_release(false);
  EXPECT_EQ(h.threads.started(), 1) << "no second install while one runs";

  h.download_gate.open();
  ASSERT_TRUE(h.threads.wait_finished(1));
  const UpdateProblem problem = install_failure(InstallStep::download, "the network went away");
  // The failure clears `installing` but keeps `when_idle`, the error, and the offer.
  EXPECT_TRUE(h.status().when_idle);
  EXPECT_FALSE(h.status().installing);
  EXPECT_EQ(h.status().error, problem);
  EXPECT_EQ(h.status().available, "1.2.3");
  EXPECT_EQ(h.notices(), std::vector{not_updated(problem)});

  // The next idle release with nothing running starts the second try, which also fails.
  h.updater().idle_release(true);
  EXPECT_EQ(h.threads.started(), 1);
  h.updater().idle_release(false);
  EXPECT_EQ(h.threads.started(), 2);
  ASSERT_TRUE(h.threads.wait_finished(2));
  EXPECT_EQ(h.count("download"), 2);
}

TEST(Install, NotFoundLeavesTheDaemonAloneAndOffersTheReleaseAgain) {
  TempDir dir;
  TestCa ca(dir / "ca");
  fs::create_directories(dir / "root");
  HttpsServer server(dir / "root", ca, dir / "server");
  // A real HTTPS server with a test CA answers 404 for the release path.
  server.answer("/ombrin-1.2.3.tar.gz", 404);
  Harness h;
  // The real partial download, trusting only the test CA, in place of the scripted one.
  h.download = [&ca, &dir](const AvailableUpdate& release, const TransferProgress&) {
    return PartialDownload(dir / "cache")
        .fetch(release.download_url, updater_user_agent(kCurrentVersion), trusting(ca));
  };
  h.offer("1.2.3", server.url("/ombrin-1.2.3.tar.gz"));

  h.updater().install_pending();

  const UpdateProblem problem =
      install_failure(InstallStep::download, "Download request failed with status: 404 Not Found");
  // The download failure ends the install before `discard`, so the daemon is never touched.
  EXPECT_EQ(h.calls(), (std::vector<std::string>{"keep previous", "download"}));
  EXPECT_EQ(h.notices(), std::vector{not_updated(problem)});
  EXPECT_FALSE(h.status().installing);
  // The install was started directly, not requested when idle, so `when_idle` stays false.
  EXPECT_FALSE(h.status().when_idle);
  EXPECT_EQ(h.status().error, problem);
  EXPECT_EQ(h.status().available, "1.2.3");
  // Exactly one request reached the server.
  EXPECT_EQ(server.requested_paths(), std::vector<std::string>{"/ombrin-1.2.3.tar.gz"});
}

// A system-wide install, say: found out before the daemon is stopped, and shown as the reason it does not
// update itself instead of an offer that fails on every click.
TEST(Install, APlaceItCannotReplaceIsFoundBeforeAnythingIsStopped) {
  Harness h;
  h.offer("1.2.3");
  const PlaceProblem why{
      .kind = PlaceProblem::Kind::not_writable, .subject = "/opt/ombrin", .cause = "Permission denied"};
  // The harness's place check now fails with `why`; the status reflects it each time it is read.
  h.preflight_answer = std::unexpected(why);

  const UpdateStatus status = h.status();
  EXPECT_FALSE(status.can_update);
  EXPECT_EQ(status.blocked, why);
  EXPECT_EQ(status.error, std::nullopt);
  auto asked = h.updater().request_install(false);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().kind, InstallRefusal::Kind::blocked);
  EXPECT_EQ(asked.error().place, why);
  EXPECT_EQ(h.threads.started(), 0);

  // An install that gets going anyway (the tray item's own thread) ends before the download.
  h.updater().install_pending();
  EXPECT_TRUE(h.calls().empty());
  EXPECT_EQ(h.notices(),
            std::vector{not_updated(
                {.kind = UpdateProblem::Kind::install_failed, .step = InstallStep::place, .place = why})});
  EXPECT_FALSE(h.status().installing);

  // Once the place is writable again, the offer comes back.
  h.preflight_answer = {};
  EXPECT_TRUE(h.status().can_update);
  EXPECT_EQ(h.status().blocked, std::nullopt);
}

TEST(Install, TheAppImageIsCopiedAsidePreviousBeforeTheDownload) {
  TempDir dir;
  // Both cases share one TempDir but use different file names, so the missing case never sees the
  // other's file.
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "existing AppImage" : "missing AppImage");
    Harness h;
    h.appimage = dir / (exists ? "Ombrin.AppImage" : "Missing.AppImage");
    if (exists) write_file(*h.appimage, "the running image");
    // Failing the download stops the install right after the copy is made.
    h.download = [](const AvailableUpdate&, const TransferProgress&) -> Result<std::string> {
      return fail("stop here");
    };
    h.offer();
    h.updater().install_pending();
    EXPECT_EQ(h.calls(), (std::vector<std::string>{"keep previous", "download"}));
    const auto seen = h.seen_at_download();
    ASSERT_TRUE(seen);
    // Reports whether a copy was made, which depends only on whether the AppImage existed.
    EXPECT_EQ(seen->previous_kept, exists);
    if (exists) {
      EXPECT_EQ(read_file(h.appimage->string() + ".previous"), "the running image");
    }
  }
}

// The real install behind the install service: a signed release archive replaces an installed folder.
class SignedInstall : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: `key` and `install` use `dir`, so `dir` must
  // come first.
  TempDir dir;
  TestKey key{dir / "key"};
  fs::path install = dir / "lib" / "ombrin";
  std::map<std::string, std::string> before;
  Harness h;

  void SetUp() override {
    fs::create_directories(install);
    write_file(install / "ombrin", "old program");
    fs::permissions(install / "ombrin", fs::perms(0755));
    // Swaps in the real signature check with the fixture's public key, and the real unpack into
    // `install`.
    h.verify = [this](const AvailableUpdate& release, std::span<const std::uint8_t> bytes) {
      return verify_release(bytes, key.public_key(), release.signature, release.version);
    };
    h.prepare_real = [this](const AvailableUpdate&, std::span<const std::uint8_t> bytes) {
      return prepare_release(bytes, InstallTarget{.appimage = std::nullopt, .install_dir = install});
    };
    // Snapshot of the untouched folder, for comparing against after a refused release.
    before = listing();
  }
  // Paths are relative to `dir`, so both `lib/ombrin` and `lib/ombrin.previous` appear; folders
  // map to an empty string.
  std::map<std::string, std::string> listing() {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir / "lib"))
      files[entry.path().lexically_relative(dir.path()).string()] =
          entry.is_regular_file() ? read_file(entry) : "";
    return files;
  }
  // A release archive signed with `signer`, offered as `version`.
  void offer_signed(const TestKey& signer, const std::string& comment, const std::string& version) {
    // The same bytes are written to disk for `sign` and returned by the download, so the signature
    // covers exactly what is downloaded.
    const std::string archive = make_tar_gz({file_entry("ombrin", "new program", 0755)});
    write_file(dir / "release.tar.gz", archive);
    h.download = [archive](const AvailableUpdate&, const TransferProgress&) {
      return Result<std::string>(archive);
    };
    // `comment` is signed along with the archive; the second refusal case shows the version in it
    // is compared with `version`.
    h.offer(version, "https://example.test/r.tar.gz", signer.sign(dir / "release.tar.gz", comment));
  }
};

// Whatever fails, the daemon runs afterwards: a failure before the swap never stopped it, and one at the
// swap (or the installer's start) starts it again. The step and the system's words are kept.
TEST(Install, EveryFailureNamesItsStepAndLeavesTheDaemonRunning) {
  struct Case {
    const char* name;
    InstallFailure failure;
    std::vector<std::string> calls;
  };
  // `discard` comes before `verify`, so every failure from verification on has passed it.
  const std::vector<std::string> until_unpack = {"keep previous", "download", "discard", "verify", "unpack"};
  const Case cases[] = {
      {"download", {InstallStep::download, "Connection reset by peer"}, {"keep previous", "download"}},
      {"signature",
       {InstallStep::signature, "the signature does not match"},
       {"keep previous", "download", "discard", "verify"}},
      {"unpack", {InstallStep::unpack, "node/node: No space left on device"}, until_unpack},
      {"swap",
       {InstallStep::swap, "Permission denied"},
       {"keep previous", "download", "discard", "verify", "unpack", "stop", "swap", "start"}},
      {"installer start",
       {InstallStep::start, "the specified DLL was not found"},
       {"keep previous", "download", "discard", "verify", "unpack", "stop", "swap", "start"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    // The lambdas below capture this copy by reference; it lives through the install in this
    // iteration.
    const InstallFailure failure = c.failure;
    if (failure.step == InstallStep::download)
      h.download = [&](const AvailableUpdate&, const TransferProgress&) -> Result<std::string> {
        return fail(failure.cause);
      };
    if (failure.step == InstallStep::signature)
      h.verify = [&](const AvailableUpdate&, std::span<const std::uint8_t>) -> Status {
        return fail(failure.cause);
      };
    if (failure.step == InstallStep::unpack) h.unpack_failure = failure;
    if (failure.step == InstallStep::swap || failure.step == InstallStep::start)
      h.swap = [&] { return std::expected<InstallOutcome, InstallFailure>(std::unexpected(failure)); };
    h.offer();
    h.updater().install_pending();
    EXPECT_EQ(h.calls(), c.calls);
    // Equal counts mean every stop was followed by a start; failures before the swap have zero of
    // each.
    EXPECT_EQ(h.count("stop"), h.count("start")) << "the daemon was left stopped";
    const UpdateProblem problem = install_failure(failure.step, failure.cause);
    EXPECT_EQ(h.status().error, problem);
    EXPECT_EQ(h.notices(), std::vector{not_updated(problem)});
    EXPECT_FALSE(h.status().installing);
    EXPECT_EQ(h.status().available, "1.2.3");
  }
}

TEST_F(SignedInstall, AProperlySignedReleaseReplacesTheFolderAndRestarts) {
  offer_signed(key, "version:1.2.3", "1.2.3");
  h.updater().install_pending();
  // The real swap is not recorded.
  EXPECT_EQ(h.calls(), (std::vector<std::string>{"keep previous", "download", "discard", "verify", "unpack",
                                                 "stop", "stop", "restart"}));
  EXPECT_TRUE(h.notices().empty());
  EXPECT_EQ(read_file(install / "ombrin"), "new program");
  // The old folder ends up beside the new one under the `.previous` name.
  EXPECT_EQ(read_file(dir / "lib" / "ombrin.previous" / "ombrin"), "old program");
}

TEST_F(SignedInstall, AReleaseThatFailsVerificationIsRefusedBeforeTheDaemonIsStopped) {
  TestKey other(dir / "other");
  struct Case {
    const char* name;
    const TestKey& signer;
    const char* comment;
    const char* announced;
    std::string reason_start;
  };
  // A key ID differs with each generated key, so only the start of the text is compared.
  const Case cases[] = {
      {"another key", other, "version:1.2.3", "1.2.3", "the signature was made with another key (key ID "},
      {"another version", key, "version:1.2.2", "1.2.3",
       "The update was signed for version 1.2.2 but the update endpoint announced version 1.2.3."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer_signed(c.signer, c.comment, c.announced);
    // Notices and stop calls accumulate across cases on the one fixture, so each case counts from
    // here.
    const auto notices = h.notices().size();
    const int stops = h.count("stop");
    h.updater().install_pending();
    EXPECT_EQ(h.count("stop"), stops) << "the daemon was stopped for a release that is refused";
    const auto now = h.notices();
    ASSERT_EQ(now.size(), notices + 1);
    ASSERT_TRUE(now.back().problem);
    EXPECT_EQ(now.back().problem->step, InstallStep::signature);
    EXPECT_TRUE(now.back().problem->cause.starts_with(c.reason_start)) << now.back().problem->cause;
    EXPECT_EQ(h.status().error, now.back().problem);
    EXPECT_FALSE(h.status().installing);
    // Unchanged listing: neither the folder nor a `.previous` copy was touched.
    EXPECT_EQ(listing(), before);
    EXPECT_EQ(h.count("restart"), 0);
  }
}

}  // namespace
}  // namespace ombrin::testing

namespace ombrin::testing {
namespace {

// A release found more than five minutes ago is asked for again before anything is downloaded: one the
// feed withdrew meanwhile is dropped, with what the feed offers instead, and said so.
TEST(Install, AReleaseFoundLongAgoIsConfirmedWithTheFeedFirst) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    long found_ago_ms;
    std::optional<FeedOutcome> feed_now;  // none: the feed is not asked
    std::optional<std::string> pending_after;
    std::optional<UpdateProblem> problem;
    bool downloads;
  };
  using Kind = UpdateProblem::Kind;
  // 301 000 ms is just over five minutes and 60 000 ms well under it; a replacing release is taken
  // up as the new offer but not downloaded.
  const Case cases[] = {
      {"found a moment ago", 60'000, std::nullopt, "1.2.3", std::nullopt, true},
      {"still offered", 301'000, std::optional(release("1.2.3")), "1.2.3", std::nullopt, true},
      {"withdrawn", 301'000, std::optional<AvailableUpdate>(), std::nullopt,
       UpdateProblem{.kind = Kind::withdrawn, .version = "1.2.3"}, false},
      {"replaced by another", 301'000, std::optional(release("1.2.4")), "1.2.4",
       UpdateProblem{.kind = Kind::withdrawn, .version = "1.2.3", .other_version = "1.2.4"}, false},
      {"feed unreachable", 301'000, FeedOutcome(fail("Could not resolve host: example.test")), "1.2.3",
       UpdateProblem{.kind = Kind::install_failed,
                     .step = InstallStep::confirm,
                     .cause = "Could not resolve host: example.test"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h;
    h.offer("1.2.3");
    ASSERT_TRUE(h.updater().request_install(true));
    // The clock moves after the offer, so this is how long ago the release was found.
    h.clock_ms = c.found_ago_ms;
    if (c.feed_now) h.feed(*c.feed_now);
    // Counted after scripting, so only a confirmation made by the install counts.
    const int asked = h.feed_calls();
    h.updater().idle_release(false);
    ASSERT_TRUE(h.threads.wait_finished(1));
    EXPECT_EQ(h.feed_calls() - asked, c.feed_now ? 1 : 0);
    EXPECT_EQ(h.count("download"), c.downloads ? 1 : 0);
    if (!c.downloads) {
      EXPECT_EQ(h.status().available, c.pending_after);
      EXPECT_EQ(h.status().error, c.problem);
      ASSERT_TRUE(c.problem);
      EXPECT_EQ(h.notices(), std::vector{not_updated(*c.problem)});
      EXPECT_FALSE(h.status().installing);
      // No failed confirmation stops the daemon.
      EXPECT_EQ(h.count("stop"), 0);
    }
  }
}

}  // namespace
}  // namespace ombrin::testing
