#pragma once
// The request that fetches a release file, its limits, and the words for the statuses it may meet.

#include <string>
#include <string_view>

#include "update/updater_request.h"

namespace ombrin {

// The standard reason phrase of an HTTP status code; empty for a code without one.
[[nodiscard]] std::string_view http_reason_phrase(long status);
// "404 Not Found"; only the number for a code without a standard phrase.
[[nodiscard]] std::string http_status_text(long status);

// How long a release download may take: it fails below a floor on its rate, and past a time limit that
// grows with the size the server announces.
struct DownloadLimits {
  std::chrono::milliseconds stall_limit = kStallLimit;  // the floor is measured over this long
  std::size_t min_rate = 1024;                          // bytes a second
  std::chrono::milliseconds base_time = std::chrono::seconds(60);
  std::size_t bytes_per_extra_second = std::size_t{16} * 1024;
};

// GET of a release file with the updater's headers and those limits; a file beyond kMaxReleaseBytes fails.
// Only https is allowed, redirects included, so that a network attacker cannot swap in another signed file
// (for example an older release).
[[nodiscard]] HttpRequest download_request(const std::string& url, std::string_view user_agent,
                                           const DownloadLimits& limits);

}  // namespace ombrin
