#pragma once
// The hand-over to a new copy after an update: the old process starts it and watches until it came up,
// and the options by which the copies tell each other what happened.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace ombrin {

// Given to a new copy: the descriptor it reports on once it came up.
inline constexpr const char* kReportUpOption = "--report-up=";
// Given to the copy that was put back: the version that did not start.
inline constexpr const char* kRolledBackOption = "--rolled-back=";

struct HandoverArguments {
  std::optional<int> report_up;
  std::optional<std::string> rolled_back;
  bool operator==(const HandoverArguments&) const = default;
};

[[nodiscard]] HandoverArguments read_handover_arguments(int argc, char** argv);

// This process has ended its run after swapping in `new_version` at `install` (an installed folder or an
// AppImage): starts `program`, the new copy, and watches it for `limit`; when it does not come up, puts the
// previous copy back and starts it. Answers the process exit status.
[[nodiscard]] int watch_new_copy_of(const std::filesystem::path& program,
                                    const std::filesystem::path& install, const std::string& new_version,
                                    std::chrono::milliseconds limit);

}  // namespace ombrin
