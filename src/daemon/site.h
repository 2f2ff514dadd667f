#pragma once
// Where Ombrin and the daemon meet: the port on 127.0.0.1, and the daemon home that holds the daemon's key
// and log. Resolved once when Ombrin starts, and handed to the daemon exactly as Ombrin uses them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ombrin {

inline constexpr std::uint16_t kDefaultDaemonPort = 7420;

struct DaemonSite {
  std::uint16_t port = kDefaultDaemonPort;
  std::filesystem::path home;  // absolute
  [[nodiscard]] std::filesystem::path key_file() const { return home / "key"; }
  [[nodiscard]] std::filesystem::path log_file() const { return home / "daemon.log"; }
  bool operator==(const DaemonSite&) const = default;
};

// An optional "+" and decimal digits, at most 65535; none for anything else.
[[nodiscard]] std::optional<std::uint16_t> parse_daemon_port(std::string_view value);

// The trimmed text of the key file; none while it is missing, unreadable, not a regular file, larger than a
// key can be, not text, or blank. Read afresh at every call: the daemon writes a new key when it restarts.
[[nodiscard]] std::optional<std::string> read_key(const DaemonSite& site);

}  // namespace ombrin
