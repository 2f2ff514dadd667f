// A release feed's answer, read as the updater reads it: JSON, the manifest rules, the choice of this
// platform's download, and the semantic versions and RFC 3339 times inside. None of it may crash, and a
// manifest that reads must carry a version that reads back as itself.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "update/manifest.h"
#include "update/rfc3339.h"
#include "update/semver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ombrin;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)check_rfc3339(text);
  if (const auto version = parse_semver(strip_leading_v(text))) {
    const auto again = parse_semver(version->to_string());
    if (!again || !(*again == *version)) std::abort();
    (void)(*version <=> SemVer{1, 2, 3, {"rc", "1"}, {}});
  }

  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  const auto manifest = parse_manifest(value);
  if (!manifest) return 0;
  if (!parse_semver(manifest->version.to_string())) std::abort();
  for (const char* bundle : {"", "deb", "appimage"}) {
    UpdaterConfig config;
    config.current_version = "1.0.0";
    config.bundle_type = bundle;
    (void)to_available_update(*manifest, config);
  }
  return 0;
}
