#pragma once
// How the updater asks for something over the network, the same for the feed and the release file.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/result.h"

namespace ombrin {

// The client the updater's requests go through; tests put their own in its place.
using HttpGet = std::function<Result<HttpResponse>(const HttpRequest&)>;

// A transfer that makes no progress for this long fails, so that nothing waits for a stalled server.
inline constexpr std::chrono::milliseconds kStallLimit = std::chrono::seconds(30);
// Answers larger than these fail while they arrive: a manifest is a few lines, a release one install.
inline constexpr std::size_t kMaxFeedBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxReleaseBytes = std::size_t{512} << 20;

// A GET naming the updater and accepting `accept`, with those limits. Only https is allowed, redirects
// included, so that a network attacker cannot step in anywhere along the way.
[[nodiscard]] HttpRequest updater_request(std::string url, std::string_view accept,
                                          std::string_view user_agent, std::size_t max_bytes,
                                          std::chrono::milliseconds stall_limit);

}  // namespace ombrin
