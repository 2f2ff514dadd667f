#pragma once
// After a swap the new copy must show that it came up; the copy that installed it watches from outside and,
// when it does not, puts the previous copy back, remembers the failed version and starts the previous copy.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"

namespace ombrin {

// How long a new copy has to come up: main loop, window and tray.
inline constexpr std::chrono::milliseconds kComeUpLimit = std::chrono::seconds(60);

// What the watched copy did within the limit.
enum class Arrival { came_up, ended, silent };

// A started new copy that reports when it came up.
class StartedCopy {
 public:
  virtual ~StartedCopy() = default;
  // Waits until the copy reports, ends, or `limit` has passed.
  [[nodiscard]] virtual Arrival wait(std::chrono::milliseconds limit) = 0;
  // Ends the copy when it still runs, and waits for its end.
  virtual void end() = 0;
};

// The file beside the install that names the version that did not start; owner-only.
[[nodiscard]] std::filesystem::path refused_version_file(const std::filesystem::path& install);
[[nodiscard]] std::optional<std::string> read_refused_version(const std::filesystem::path& install);
[[nodiscard]] Status remember_refused_version(const std::filesystem::path& install,
                                              const std::string& version);
void forget_refused_version(const std::filesystem::path& install);

// Puts "<install>.previous" (a folder or an AppImage file) back in place of `install`; nothing of the
// failed copy is left.
[[nodiscard]] Status restore_previous(const std::filesystem::path& install);

struct NewCopyWatch {
  // The folder or AppImage that was swapped.
  std::filesystem::path install;
  std::string new_version;
  std::chrono::milliseconds limit = kComeUpLimit;
  std::function<Result<std::unique_ptr<StartedCopy>>()> start_new;
  // Starts the restored copy, telling it which version was put back.
  std::function<Status(const std::string& failed_version)> start_previous;
};

enum class WatchOutcome {
  came_up,       // the new copy runs on
  rolled_back,   // the previous copy is back and was started
  not_restored,  // the new copy failed and the previous one could not be put back or started
};

struct WatchResult {
  WatchOutcome outcome = WatchOutcome::came_up;
  std::string cause;  // not_restored: why
  bool operator==(const WatchResult&) const = default;
};

// Starts the new copy and waits for it; rolls back when it ends, or stays silent past the limit.
[[nodiscard]] WatchResult watch_new_copy(const NewCopyWatch& watch);

}  // namespace ombrin
