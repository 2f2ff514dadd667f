#pragma once
// How the updater asks for something over the network, the same for the feed and the release file.

#include <functional>
#include <string>
#include <string_view>

#include "base/http.h"
#include "base/result.h"

namespace ombrin {

// The client the updater's requests go through; tests put their own in its place.
using HttpGet = std::function<Result<HttpResponse>(const HttpRequest&)>;

// A GET naming the updater and accepting `accept`. Only https is allowed, redirects included, so that a
// network attacker cannot step in anywhere along the way.
[[nodiscard]] HttpRequest updater_request(std::string url, std::string_view accept,
                                          std::string_view user_agent);

}  // namespace ombrin
