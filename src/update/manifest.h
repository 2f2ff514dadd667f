#pragma once
// The release manifest that the feed serves, and the choice of this platform's download in it.

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/result.h"
#include "update/semver.h"
#include "update/status.h"
#include "update/updater_config.h"

namespace ombrin {

struct ReleaseDownload {
  std::string url;  // serialised by the URL parser
  std::string signature;
};

struct ReleaseManifest {
  SemVer version;
  std::string version_text;  // leading "v"s dropped
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  // Either one entry per platform key, or one download for a single-platform manifest.
  std::optional<std::map<std::string, ReleaseDownload>> platforms;
  std::optional<ReleaseDownload> download;
};

// Fails with the text of the first rule the value breaks.
[[nodiscard]] Result<ReleaseManifest> parse_manifest(const nlohmann::json& value);

// The keys tried for this platform, in order: "<target>-<arch>-<bundle type>" (only when the copy
// carries an installer kind), then "<target>-<arch>". A Linux AppImage tries only its own key: the plain
// one is the installed folder's release.
[[nodiscard]] std::vector<std::string> platform_keys(const UpdaterConfig& config);

// The release as a pending update: the download is the first platform key present, or the top-level one.
[[nodiscard]] Result<AvailableUpdate> to_available_update(const ReleaseManifest& manifest,
                                                          const UpdaterConfig& config);

}  // namespace ombrin
