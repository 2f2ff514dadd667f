/*
 * Parses the feed's release manifest from a JSON value into a ReleaseManifest, then picks this
 * platform's download from it. parse_manifest checks fields in a fixed order and stops at the
 * first broken rule, returning its message. A manifest carries either a "platforms" object of
 * per-key entries or a single top-level url and signature. platform_keys builds an ordered key
 * list from the UpdaterConfig, and to_available_update takes the first key present.
 */
#include "update/manifest.h"

#include <nlohmann/json.hpp>

#include "update/rfc3339.h"
#include "url/url.h"

namespace ombrin {
namespace {

using nlohmann::json;

// Present and not null; a null counts as an absent optional field.
const json* field(const json& object, const char* key) {
  // A JSON null is treated exactly like a missing key, so "notes": null yields nullopt and
  // "version": null falls through to "name".
  auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  const json* value = field(object, key);
  if (!value) return std::nullopt;
  // A value that is present but not a string, such as a number, is an error, unlike null or
  // absence, which give nullopt.
  if (!value->is_string()) return fail(std::string("invalid type for `") + key + "`: expected a string");
  return value->get<std::string>();
}

Result<std::string> parse_download_url(const std::string& text) {
  auto parsed = url::parse(text);
  if (!parsed) return fail("invalid value for `url`: " + parsed.error());
  // The stored URL is the text the parser serialises, not the feed's own spelling.
  return parsed->href();
}

Result<ReleaseDownload> parse_platform_entry(const std::string& key, const json& entry) {
  if (!entry.is_object())
    return fail("invalid value for `platforms`: the entry `" + key + "` is not an object");
  // Presence and type of url and signature are checked before the URL is parsed, so an entry
  // missing its signature reports that even when its url is also malformed.
  auto url = optional_string(entry, "url");
  if (!url) return fail(url.error());
  if (!*url) return fail("invalid value for `platforms`: the entry `" + key + "` has no `url`");
  auto signature = optional_string(entry, "signature");
  if (!signature) return fail(signature.error());
  if (!*signature) return fail("invalid value for `platforms`: the entry `" + key + "` has no `signature`");
  auto href = parse_download_url(**url);
  if (!href) return fail(href.error());
  return ReleaseDownload{std::move(*href), std::move(**signature)};
}

}  // namespace

Result<ReleaseManifest> parse_manifest(const json& value) {
  if (!value.is_object()) return fail("the release manifest is not a JSON object");
  ReleaseManifest manifest;

  const json* version = field(value, "version");
  // When "version" is absent or null, "name" is read in its place; whichever is used must be a
  // string.
  if (!version) version = field(value, "name");
  if (!version) return fail("the `version` field was not set on the updater response");
  if (!version->is_string()) return fail("invalid type for `version`: expected a string");
  // Leading "v"s are dropped before parsing, so "v1.2.3" is parsed and stored as "1.2.3".
  const std::string version_text(strip_leading_v(version->get_ref<const std::string&>()));
  auto parsed_version = parse_semver(version_text);
  if (!parsed_version)
    return fail("invalid value for `version`: `" + version_text + "` is not a semantic version");
  manifest.version = std::move(*parsed_version);
  manifest.version_text = version_text;

  auto notes = optional_string(value, "notes");
  if (!notes) return fail(notes.error());
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(value, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date) {
    // Only the format is checked; the text itself is kept as given.
    if (auto valid = check_rfc3339(**pub_date); !valid)
      return fail("invalid value for `pub_date`: " + valid.error());
  }
  manifest.pub_date = std::move(*pub_date);

  // With a "platforms" object, the top-level url and signature are neither read nor validated, and
  // download stays empty.
  if (const json* platforms = field(value, "platforms")) {
    if (!platforms->is_object()) return fail("invalid type for `platforms`: expected an object");
    std::map<std::string, ReleaseDownload> entries;
    // One bad entry fails the whole manifest, even an entry for another platform.
    for (const auto& [key, entry] : platforms->items()) {
      auto download = parse_platform_entry(key, entry);
      if (!download) return fail(download.error());
      entries.emplace(key, std::move(*download));
    }
    manifest.platforms = std::move(entries);
    return manifest;
  }

  auto url = optional_string(value, "url");
  if (!url) return fail(url.error());
  if (!*url) return fail("the `url` field was not set on the updater response");
  auto signature = optional_string(value, "signature");
  if (!signature) return fail(signature.error());
  if (!*signature) return fail("the `signature` field was not set on the updater response");
  auto href = parse_download_url(**url);
  if (!href) return fail(href.error());
  manifest.download = ReleaseDownload{std::move(*href), std::move(**signature)};
  return manifest;
}

// Example: target "linux", arch "x86_64" and bundle type "deb" give ["linux-x86_64-deb",
// "linux-x86_64"]; with no bundle type the result is ["linux-x86_64"].
std::vector<std::string> platform_keys(const UpdaterConfig& config) {
  const std::string base = config.target + "-" + config.arch;
  if (config.bundle_type.empty()) return {base};
  // On Linux the plain key is the installed folder's archive, which an AppImage cannot install.
  if (config.target == "linux" && config.bundle_type == "appimage") return {base + "-appimage"};
  return {base + "-" + config.bundle_type, base};
}

Result<AvailableUpdate> to_available_update(const ReleaseManifest& manifest, const UpdaterConfig& config) {
  // A top-level download is the starting candidate, so it is used when no platform key matches.
  const ReleaseDownload* download = manifest.download ? &*manifest.download : nullptr;
  if (manifest.platforms) {
    const auto keys = platform_keys(config);
    // Keys are tried in platform_keys order and the first match wins, so a bundle-specific entry
    // beats the plain one.
    for (const auto& key : keys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        download = &it->second;
        break;
      }
    }
    if (!download) {
      // The keys tried are written as a JSON array: ["linux-x86_64-deb", "linux-x86_64"].
      std::string tried = "[";
      for (std::size_t i = 0; i < keys.size(); ++i) tried += (i ? ", \"" : "\"") + keys[i] + "\"";
      tried += "]";
      return fail("None of the fallback platforms `" + tried +
                  "` were found in the response `platforms` object");
    }
  }
  // Reached without a download only when the manifest has neither platforms nor a top-level
  // download.
  if (!download) return fail("the `url` field was not set on the updater response");
  return AvailableUpdate{manifest.version_text, manifest.notes, manifest.pub_date, download->url,
                         download->signature};
}

}  // namespace ombrin
