/*
 * Turns the updater configuration into one release-feed check. resolve_endpoints substitutes
 * address variables into each endpoint and requires HTTPS. check_feed then asks the endpoints in
 * order through the given HttpGet. A failed exchange, a non-2xx status or an unusable manifest
 * moves on to the next endpoint, while a 204, a body that is not JSON, or the first valid manifest
 * ends the search. A version newer than the running one is converted into an AvailableUpdate.
 */
#include "update/feed.h"

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "update/manifest.h"
#include "update/semver.h"
#include "update/updater_request.h"
#include "url/url.h"

namespace ombrin {

Result<std::vector<std::string>> resolve_endpoints(const UpdaterConfig& config) {
  if (config.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  std::vector<std::string> resolved;
  for (const auto& endpoint : config.endpoints) {
    auto parsed = url::parse(substitute_address_variables(endpoint, config));
    if (!parsed) return fail(parsed.error());
    // One endpoint that is not https fails the whole list, not just that endpoint.
    if (parsed->scheme() != "https")
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
    resolved.push_back(parsed->href());
  }
  return resolved;
}

FeedOutcome check_feed(const UpdaterConfig& config, const HttpGet& get) {
  auto endpoints = resolve_endpoints(config);
  if (!endpoints) return fail(endpoints.error());
  auto current = parse_semver(config.current_version);
  // Without a parseable running version no comparison is possible, so no endpoint is asked.
  if (!current) return fail("the running version `" + config.current_version + "` is not a semantic version");

  std::optional<std::string> latest_error;
  std::optional<ReleaseManifest> manifest;
  for (const auto& endpoint : *endpoints) {
    HttpRequest request =
        updater_request(endpoint, "application/json", updater_user_agent(config.current_version),
                        kMaxFeedBytes, config.stall_limit);
    request.ca_file = config.ca_file;
    request.timeout = config.feed_time_limit;
    auto response = get(request);
    if (!response) {
      latest_error = response.error();
      continue;
    }
    // A non-2xx status moves on but leaves latest_error unchanged, unlike a transport failure. The
    // final message may therefore name an earlier endpoint's failure, or be the generic text if
    // every endpoint answered with such a status.
    if (response->status < 200 || response->status > 299) continue;
    // 204 means no update. The search stops with nullopt without asking later endpoints.
    if (response->status == 204) return std::nullopt;
    nlohmann::json body;
    try {
      body = nlohmann::json::parse(response->body);
    } catch (const nlohmann::json::exception& error) {
      // The reader quotes what it read, which may be any bytes.
      return fail(valid_utf8(error.what()));
    }
    auto parsed = parse_manifest(body);
    if (!parsed) {
      latest_error = parsed.error();
      continue;
    }
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) return fail(latest_error.value_or("Could not fetch a valid release JSON from the remote"));

  // Only a strictly greater version is offered, so a feed can never lead to a downgrade.
  if (manifest->version <= *current) return std::nullopt;
  auto update = to_available_update(*manifest, config);
  if (!update) return fail(update.error());
  return std::optional<AvailableUpdate>(std::move(*update));
}

}  // namespace ombrin
