#pragma once
// Starting a copy of Ombrin as a process: the new one watched through a pipe it reports on, or the
// restored one on its own.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "update/rollback.h"

namespace ombrin {

// What a copy writes on the pipe once it came up.
inline constexpr std::string_view kCameUpWord = "up";

// Starts `program` with `arguments` and one more, `report_option` followed by the number of the pipe's
// end it writes kCameUpWord to.
[[nodiscard]] Result<std::unique_ptr<StartedCopy>> start_watched_copy(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::string& report_option);

// Starts `program` with `arguments` and lets it run on after this process ends.
[[nodiscard]] Status start_copy(const std::filesystem::path& program,
                                const std::vector<std::string>& arguments);

// Keeps the report's end `fd` from the programs this copy starts; none when it is not an open descriptor.
[[nodiscard]] std::optional<int> take_report_end(int fd);
// Tells the watching process on `fd` that this copy came up, and closes it.
void report_came_up(int fd);

}  // namespace ombrin
