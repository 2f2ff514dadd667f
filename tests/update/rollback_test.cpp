// The watch over a new copy after a swap, and putting the previous copy back when it does not come up.
#include "update/rollback.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/file_text.h"
#include "support/temp_dir.h"

namespace ombrin::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Returns only the permission bits of a path, so a test can compare them with 0600. The stat
// buffer is value-initialised, so a path that cannot be stat'ed gives 0, which never matches.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // 07777 keeps the rwx bits and the setuid, setgid and sticky bits and drops the file-type bits;
  // a regular file at 0100600 becomes 0600.
  return info.st_mode & 07777;
}

// What the scripted new copy did, and what the watch asked of it.
struct Seen {
  // The limit the watch passed to wait. It stays empty when start_new fails, because then nothing
  // is waited on.
  std::optional<std::chrono::milliseconds> waited;
  bool ended = false;
};

// A StartedCopy whose wait returns the Arrival fixed at construction. It writes the limit it was
// given, and whether end was called, into the Seen it shares with the test.
class ScriptedCopy final : public StartedCopy {
 public:
  ScriptedCopy(Arrival arrival, Seen& seen) : arrival_(arrival), seen_(seen) {}
  Arrival wait(std::chrono::milliseconds limit) override {
    seen_.waited = limit;
    return arrival_;
  }
  void end() override { seen_.ended = true; }

 private:
  Arrival arrival_;
  // Held by reference, so the Seen must outlive this copy; the test declares it before calling
  // watch_new_copy.
  Seen& seen_;
};

// A folder install keeps the program inside a directory, while an AppImage install is the program
// file itself.
enum class Shape { folder, appimage };

struct WatchCase {
  std::string name;
  Shape shape = Shape::folder;
  std::optional<Arrival> arrival;  // none: the new copy could not be started
  bool previous = true;            // "<install>.previous" exists
  WatchOutcome outcome = WatchOutcome::came_up;
  bool ended = false;         // the new copy was ended
  std::string left_in_place;  // the content of the program at the install's path afterwards
  bool refused = false;       // the failed version was remembered
  bool previous_started = false;
};

class WatchTest : public ::testing::TestWithParam<WatchCase> {};

// Builds an install in a temporary directory and runs watch_new_copy with scripted start
// callbacks. It then checks the outcome, whether the copy was ended, which content sits at the
// program path, whether the previous copy was started, and whether the failed version was
// recorded.
TEST_P(WatchTest, RollsBackUnlessTheNewCopyCameUp) {
  const WatchCase& c = GetParam();
  TempDir dir;
  // With a folder, the program is dir/lib/ombrin/ombrin and its previous copy is
  // dir/lib/ombrin.previous/ombrin. With an AppImage, both are single files beside each other.
  const fs::path install = c.shape == Shape::folder ? dir / "lib" / "ombrin" : dir / "Ombrin.AppImage";
  const fs::path program = c.shape == Shape::folder ? install / "ombrin" : install;
  const fs::path previous_program = c.shape == Shape::folder ? dir / "lib" / "ombrin.previous" / "ombrin"
                                                             : dir / "Ombrin.AppImage.previous";
  // The texts "new" and "old" let read_file(program) show afterwards which copy occupies the
  // install path.
  write_file(program, "new");
  if (c.shape == Shape::folder) {
    write_file(install / "daemon" / "main.mjs", "new daemon");
    // The rolled-back cases expect the new tree gone, so they also exercise replacing an install
    // whose folders cannot be written to.
    fs::permissions(install / "daemon", fs::perms(0555));  // an archive may leave folders read-only
  }
  // Left out in the no_previous cases, which expect the new copy to stay because there is nothing
  // to restore.
  if (c.previous) write_file(previous_program, "old");

  Seen seen;
  // Stays nullopt unless start_previous runs; it then holds the version that failed.
  std::optional<std::string> started_previous;
  const WatchResult result = watch_new_copy(NewCopyWatch{
      .install = install,
      .new_version = "1.3.0",
      .limit = 250ms,
      .start_new = [&]() -> Result<std::unique_ptr<StartedCopy>> {
        // An empty arrival makes starting fail, so there is no copy to wait on or end; that is why
        // not_started expects ended to be false.
        if (!c.arrival) return fail("No such file or directory");
        return std::make_unique<ScriptedCopy>(*c.arrival, seen);
      },
      .start_previous =
          [&](const std::string& failed) {
            started_previous = failed;
            // Starting the previous copy always succeeds in these cases.
            return Status();
          },
  });

  // The cause is streamed so a wrong outcome shows why the watch decided as it did.
  EXPECT_EQ(result.outcome, c.outcome) << result.cause;
  if (c.arrival) {
    // Only checked when a copy was started, since otherwise wait is never called.
    EXPECT_EQ(seen.waited, 250ms) << "the limit given is the one waited";
  }
  EXPECT_EQ(seen.ended, c.ended);
  EXPECT_EQ(read_file(program), c.left_in_place);
  EXPECT_EQ(started_previous, c.previous_started ? std::optional<std::string>("1.3.0") : std::nullopt);
  // The failed version is recorded only in the rolled-back cases.
  EXPECT_EQ(read_refused_version(install), c.refused ? std::optional<std::string>("1.3.0") : std::nullopt);
  if (c.refused) {
    // 0600 means read and write for the owner only.
    EXPECT_EQ(mode_of(refused_version_file(install)), 0600u) << "owner-only";
  }
  // After a rollback, the install's parent must hold just the install and one ".failed-version"
  // entry. For example, dir contains only "Ombrin.AppImage" and "Ombrin.AppImage.failed-version",
  // so the ".previous" copy has been moved back and the failed copy is gone.
  if (c.outcome == WatchOutcome::rolled_back) {
    // Nothing of the failed copy is left beside the install, and no previous copy either.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install.parent_path()))
      names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before they are compared.
    std::ranges::sort(names);
    const std::string base = install.filename().string();
    EXPECT_EQ(names, (std::vector<std::string>{base, base + ".failed-version"}));
  }
}

// The name function makes each case's name its test name, so a failure reads as, for example,
// Cases/WatchTest.RollsBackUnlessTheNewCopyCameUp/silent_appimage.
INSTANTIATE_TEST_SUITE_P(
    Cases, WatchTest,
    ::testing::Values(WatchCase{.name = "came_up", .arrival = Arrival::came_up, .left_in_place = "new"},
                      WatchCase{.name = "came_up_appimage",
                                .shape = Shape::appimage,
                                .arrival = Arrival::came_up,
                                .left_in_place = "new"},
                      // An exit at once and a crash both end the process before it reports.
                      WatchCase{.name = "ended_folder",
                                .arrival = Arrival::ended,
                                .outcome = WatchOutcome::rolled_back,
                                .ended = true,
                                .left_in_place = "old",
                                .refused = true,
                                .previous_started = true},
                      WatchCase{.name = "ended_appimage",
                                .shape = Shape::appimage,
                                .arrival = Arrival::ended,
                                .outcome = WatchOutcome::rolled_back,
                                .ended = true,
                                .left_in_place = "old",
                                .refused = true,
                                .previous_started = true},
                      WatchCase{.name = "silent_folder",
                                .arrival = Arrival::silent,
                                .outcome = WatchOutcome::rolled_back,
                                .ended = true,
                                .left_in_place = "old",
                                .refused = true,
                                .previous_started = true},
                      WatchCase{.name = "silent_appimage",
                                .shape = Shape::appimage,
                                .arrival = Arrival::silent,
                                .outcome = WatchOutcome::rolled_back,
                                .ended = true,
                                .left_in_place = "old",
                                .refused = true,
                                .previous_started = true},
                      WatchCase{.name = "not_started",
                                .arrival = std::nullopt,
                                .outcome = WatchOutcome::rolled_back,
                                .left_in_place = "old",
                                .refused = true,
                                .previous_started = true},
                      // Without a previous copy the new one stays: there is nothing to go back to.
                      WatchCase{.name = "no_previous",
                                .arrival = Arrival::ended,
                                .previous = false,
                                .outcome = WatchOutcome::not_restored,
                                .ended = true,
                                .left_in_place = "new"},
                      WatchCase{.name = "no_previous_appimage",
                                .shape = Shape::appimage,
                                .arrival = Arrival::ended,
                                .previous = false,
                                .outcome = WatchOutcome::not_restored,
                                .ended = true,
                                .left_in_place = "new"}),
    [](const auto& param_info) { return param_info.param.name; });

// For each spelling of an install, the refused version is stored in the install's parent directory
// with mode 0600, read back, and then removed by forget_refused_version.
TEST(RefusedVersion, IsKeptBesideTheInstallAndForgotten) {
  TempDir dir;
  // The trailing separator in "ombrin/" must not move the record inside the install folder: its
  // parent must still be dir.
  for (const fs::path& install : {dir / "ombrin", dir / "ombrin/", dir / "Ombrin.AppImage"}) {
    SCOPED_TRACE(install.string());
    EXPECT_EQ(read_refused_version(install), std::nullopt);
    ASSERT_TRUE(remember_refused_version(install, "2.0.0"));
    EXPECT_EQ(refused_version_file(install).parent_path(), dir.path());
    EXPECT_EQ(read_refused_version(install), "2.0.0");
    EXPECT_EQ(mode_of(refused_version_file(install)), 0600u);
    forget_refused_version(install);
    EXPECT_EQ(read_refused_version(install), std::nullopt);
    EXPECT_FALSE(fs::exists(refused_version_file(install)));
  }
  // An empty file names nothing.
  write_file(refused_version_file(dir / "ombrin"), "\n");
  // A file holding only a line break reads as no version at all.
  EXPECT_EQ(read_refused_version(dir / "ombrin"), std::nullopt);
}

}  // namespace
}  // namespace ombrin::testing
