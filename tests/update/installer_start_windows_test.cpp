// The installer hand-over through the shell, with a stand-in installer that writes down its command line.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/path_list.h"
#include "support/file_text.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "text_bytes.h"
#include "update/release_install.h"
#include "update/windows_handover.h"

namespace ombrin::testing {
namespace {
namespace fs = std::filesystem;

bool eventually(const std::function<bool()>& pred) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(InstallerHandOver, TheInstallerStartsWithTheUpdateArgumentsAndWeAreDone) {
  TempDir dir;
  const fs::path record = dir / "command-line.txt";
  ScopedEnv env("OMBRIN_INSTALLER_RECORD", path_utf8(record));
  const std::string installer = read_file(STAND_IN_INSTALLER);
  ASSERT_TRUE(installer.starts_with("MZ"));

  auto prepared = prepare_release(as_bytes(installer), InstallTarget{});
  ASSERT_TRUE(prepared) << prepared.error().cause;
  const auto outcome = (*prepared)->commit();

  ASSERT_TRUE(outcome) << outcome.error().cause;
  // Handed over: the updater ends the process with 0 and leaves the rest to the installer.
  EXPECT_EQ(*outcome, InstallOutcome::handed_over);
  ASSERT_TRUE(eventually([&] { return fs::exists(record); })) << "the installer never ran";
  const std::string line = read_file(record);
  EXPECT_TRUE(line.ends_with(" /P /UPDATE")) << line;
  EXPECT_NE(line.find("installer.exe"), std::string::npos) << line;
}

TEST(InstallerHandOver, AnInstallerThatIsNotThereGivesTheShellsAnswer) {
  TempDir dir;
  const Status started = start_installer(dir / "missing" / "installer.exe", InstallerKind::nsis);
  ASSERT_FALSE(started);
  // ShellExecuteW answers 2 or 3 for a missing file, by the system's own reckoning.
  EXPECT_TRUE(started.error() == shell_execute_error_text(2) ||
              started.error() == shell_execute_error_text(3))
      << started.error();
}

}  // namespace
}  // namespace ombrin::testing
