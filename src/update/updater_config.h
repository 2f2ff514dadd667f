#pragma once
// The updater's compiled-in settings and the address variables of the release feed.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/build_target.h"

namespace ombrin {

struct UpdaterConfig {
  std::vector<std::string> endpoints;         // tried in order, address variables not yet substituted
  std::string pubkey;                         // base64 of a minisign public-key file
  std::string current_version;                // the running version
  std::string target = build::kTargetSystem;  // {{target}}: "windows" or "linux", chosen by the build
  std::string arch = build::kTargetArch;      // {{arch}}: "x86_64"
  std::string bundle_type;                    // installer kind this copy was packaged as; empty when none
  // A feed request that makes no progress for this long fails.
  std::chrono::milliseconds stall_limit = std::chrono::seconds(30);
  // A feed is a few lines: a request that is not done in this time fails, however it trickles.
  std::chrono::milliseconds feed_time_limit = std::chrono::seconds(60);
  // The CA bundle the feed's certificates are checked against instead of the system's.
  std::optional<std::filesystem::path> ca_file;
};

// Splits a ";"-separated list, dropping empty entries and surrounding blanks.
[[nodiscard]] std::vector<std::string> split_endpoint_list(std::string_view list);

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} ("unknown" when none), each in
// its plain form and its percent-encoded form ("%7B%7Btarget%7D%7D", hex digits of either case).
[[nodiscard]] std::string substitute_address_variables(std::string_view endpoint,
                                                       const UpdaterConfig& config);

// Whether a copy of this installer kind never updates itself because the system's package manager
// installed it and updates it (deb, rpm).
[[nodiscard]] bool left_to_package_manager(std::string_view bundle_type);

// Names the updater and its version in the requests it sends.
[[nodiscard]] std::string updater_user_agent(std::string_view version);

}  // namespace ombrin
