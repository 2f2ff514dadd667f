/*
 * Reads the options by which copies talk during an update hand-over, and runs the old process's
 * watch over the new copy. A repeated option keeps its last usable value. The watch starts the new
 * copy with the report-up option. When that copy fails, the watch starts the previous copy with
 * the rolled-back option naming the failed version.
 */
#include "app/handover.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "update/new_copy.h"
#include "update/rollback.h"
#include "update/semver.h"

namespace ombrin {

HandoverArguments read_handover_arguments(int argc, char** argv) {
  HandoverArguments read;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument.starts_with(kReportUpOption)) {
      const std::string number(argument.substr(std::string_view(kReportUpOption).size()));
      int fd = -1;
      const char* end = number.data() + number.size();
      // "--report-up=7" gives 7, while "--report-up=7x" or "--report-up=-1" leave the descriptor
      // unset, since the whole rest must parse as a non-negative int.
      if (auto [at, error] = std::from_chars(number.data(), end, fd);
          error == std::errc() && at == end && fd >= 0)
        read.report_up = fd;
    } else if (argument.starts_with(kRolledBackOption)) {
      const std::string_view version = argument.substr(std::string_view(kRolledBackOption).size());
      // Only a version is ever named in the notice this leads to.
      if (const auto parsed = parse_semver(version)) read.rolled_back = parsed->to_string();
    }
  }
  return read;
}

int watch_new_copy_of(const std::filesystem::path& program, const std::filesystem::path& install,
                      const std::string& new_version, std::chrono::milliseconds limit) {
  const WatchResult result = watch_new_copy(NewCopyWatch{
      .install = install,
      .new_version = new_version,
      .limit = limit,
      .start_new = [&] { return start_watched_copy(program, {}, kReportUpOption); },
      // The copy put back sits where the new one was.
      .start_previous =
          [&](const std::string& failed) { return start_copy(program, {kRolledBackOption + failed}); },
  });
  // Only a previous copy that could not be put back fails the process; every other outcome exits
  // 0.
  if (result.outcome != WatchOutcome::not_restored) return 0;
  std::fprintf(stderr, "Ombrin %s did not start, and the previous copy could not be put back: %s\n",
               new_version.c_str(), result.cause.c_str());
  return 1;
}

}  // namespace ombrin
