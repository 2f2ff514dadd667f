#pragma once
// What the update-check tests add to the shared test support: a port nobody listens on, and the release
// tool publishing into a folder the HTTPS test server serves.

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_key.h"

namespace ombrin::testing {

// A loopback port with nothing listening on it.
int closed_port();

// Runs tools/release/release.py with these arguments; answers its exit status.
int run_release_tool(const std::vector<std::string>& args, const std::filesystem::path& log);

// Runs tools/release/release.py publish; answers its exit status.
int publish_release(const std::filesystem::path& file, const std::string& version, const std::string& notes,
                    const TestKey& key, const std::filesystem::path& out, const std::string& base_url,
                    const std::filesystem::path& log, bool legacy = false);

}  // namespace ombrin::testing
