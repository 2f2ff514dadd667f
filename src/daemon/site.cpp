/*
 * Parses the daemon port and reads the daemon's key from the daemon home, rejecting values that
 * cannot be a port or a key.
 */
#include "daemon/site.h"

#include "base/files.h"
#include "base/text.h"

namespace ombrin {
namespace {

// Keys are short; anything longer is not one.
constexpr std::size_t kKeyFileLimit = std::size_t{64} * 1024;

}  // namespace

std::optional<std::uint16_t> parse_daemon_port(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  unsigned port = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
    // Checking after each digit keeps the value small: "65536" fails at its last digit, while
    // leading zeros as in "007420" still give 7420.
    if (port > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

std::optional<std::string> read_key(const DaemonSite& site) {
  const auto text = read_small_file(site.key_file(), kKeyFileLimit);
  if (!text || !is_valid_utf8(*text)) return std::nullopt;
  const std::string_view key = trim_whitespace(*text);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

}  // namespace ombrin
