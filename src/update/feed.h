#pragma once
// One check against the release feed: which endpoints are asked, in what order, and what ends the search.

#include <optional>

#include "base/http.h"
#include "base/result.h"
#include "update/status.h"
#include "update/updater_config.h"
#include "update/updater_request.h"

namespace ombrin {

// A newer release, no newer release (nullopt), or a failure text.
using FeedOutcome = Result<std::optional<AvailableUpdate>>;

// The endpoints with their address variables substituted, each checked to be an HTTPS URL.
[[nodiscard]] Result<std::vector<std::string>> resolve_endpoints(const UpdaterConfig& config);

// Asks the endpoints in order until one serves a valid manifest, then compares its version with the
// running one. Blocks for as long as the exchanges take.
[[nodiscard]] FeedOutcome check_feed(const UpdaterConfig& config, const HttpGet& get);

}  // namespace ombrin
