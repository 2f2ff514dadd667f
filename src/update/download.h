#pragma once
// Fetching a release file into memory.

#include <string>
#include <string_view>

#include "update/updater_request.h"

namespace ombrin {

// The standard reason phrase of an HTTP status code; empty for a code without one.
[[nodiscard]] std::string_view http_reason_phrase(long status);
// "404 Not Found"; only the number for a code without a standard phrase.
[[nodiscard]] std::string http_status_text(long status);

// GET of a release file with the updater's headers and no overall time limit; a transfer that stalls for
// `stall_limit`, or a file beyond kMaxReleaseBytes, fails. The bytes stay in memory: nothing of an
// unverified file is written to disk. Only https is allowed, redirects included, so that a network
// attacker cannot swap in another signed file (for example an older release). `progress` hears of every
// piece that arrives.
[[nodiscard]] Result<std::string> download_release(const std::string& url, std::string_view user_agent,
                                                   const HttpGet& get,
                                                   std::chrono::milliseconds stall_limit = kStallLimit,
                                                   TransferProgress progress = {});

}  // namespace ombrin
