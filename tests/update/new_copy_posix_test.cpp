// A copy started as a process: what its report, its end or its silence tells the watch.
#include <gtest/gtest.h>
#include <signal.h>

#include "support/file_text.h"
#include "support/temp_dir.h"
#include "update/new_copy.h"

namespace ombrin::testing {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A long limit for copies that answer on their own: a slow machine must not turn them silent.
constexpr std::chrono::milliseconds kGenerous = 20s;

struct ProcessCase {
  std::string name;
  std::string script;  // run by sh; $1 is "--report-up=<fd>"
  std::chrono::milliseconds limit = kGenerous;
  Arrival arrival = Arrival::came_up;
};

class ProcessTest : public ::testing::TestWithParam<ProcessCase> {};

TEST_P(ProcessTest, TellsWhatTheCopyDid) {
  const ProcessCase& c = GetParam();
  auto copy = start_watched_copy("/bin/sh", {"-c", c.script, "copy"}, "--report-up=");
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ((*copy)->wait(c.limit), c.arrival);
  (*copy)->end();  // a silent copy is ended; one that ended is only reaped
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessTest,
    ::testing::Values(
        // The copy that came up runs on; the watch only heard it.
        ProcessCase{.name = "reports_up",
                    .script = "fd=${1#--report-up=}; eval \"printf up >&$fd\"; exec sleep 30"},
        ProcessCase{.name = "exits_at_once", .script = "exit 3", .arrival = Arrival::ended},
        ProcessCase{.name = "crashes", .script = "kill -SEGV $$", .arrival = Arrival::ended},
        ProcessCase{.name = "closes_without_report",
                    .script = "fd=${1#--report-up=}; eval \"exec $fd>&-\"; exit 0",
                    .arrival = Arrival::ended},
        ProcessCase{.name = "silent", .script = "exec sleep 30", .limit = 200ms, .arrival = Arrival::silent}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(StartedCopy, SilentCopyIsGoneAfterEnd) {
  TempDir dir;
  const fs::path pid_file = dir / "pid";
  // The copy writes its pid and then says nothing.
  auto copy = start_watched_copy(
      "/bin/sh", {"-c", "echo $$ > \"$0.part\"; mv \"$0.part\" \"$0\"; exec sleep 30", pid_file.string()},
      "--report-up=");
  ASSERT_TRUE(copy) << copy.error();
  const auto deadline = std::chrono::steady_clock::now() + kGenerous;
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline)
    ASSERT_EQ((*copy)->wait(50ms), Arrival::silent);
  ASSERT_TRUE(fs::exists(pid_file));
  (*copy)->end();
  const pid_t pid = std::stoi(read_file(pid_file));
  EXPECT_NE(::kill(pid, 0), 0) << "the silent copy still runs";
}

TEST(StartCopy, StartsOrSaysWhy) {
  TempDir dir;
  ASSERT_TRUE(start_copy("/bin/sh", {"-c", "echo started > \"$0\"", (dir / "out").string()}));
  const auto missing = start_copy(dir / "missing", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
}

}  // namespace
}  // namespace ombrin::testing
