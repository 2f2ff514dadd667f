// Who owns a loopback connection's other end, from the kernel's socket tables.

#include <unistd.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "base/files.h"
#include "daemon/listener.h"

namespace ombrin {
namespace {

constexpr std::size_t kSocketTableLimit = std::size_t{64} << 20;

// 127.0.0.1 as the tables write it: the address as a number in this machine's byte order, and as an
// IPv4-mapped IPv6 address for a listener that takes both.
std::string loopback_entry(bool ipv6, std::uint16_t port) {
  char text[64];
  if (ipv6)
    std::snprintf(text, sizeof text, "0000000000000000FFFF00000100007F:%04X", port);
  else
    std::snprintf(text, sizeof text, "0100007F:%04X", port);
  return text;
}

// The uid of the socket whose local end is `local` and whose remote end is `remote`, when the table has it.
std::optional<unsigned long> owner_in(const std::string& table, const std::string& local,
                                      const std::string& remote) {
  std::istringstream lines(table);
  std::string line;
  std::getline(lines, line);  // the column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, local_address, remote_address, state, queues, timer, retransmits;
    unsigned long uid = 0;
    if (!(fields >> slot >> local_address >> remote_address >> state >> queues >> timer >> retransmits >>
          uid))
      continue;
    if (local_address == local && remote_address == remote) return uid;
  }
  return std::nullopt;
}

}  // namespace

bool loopback_peer_is_own_user(std::uint16_t our_port, std::uint16_t their_port) {
  bool any_table = false;
  for (const bool ipv6 : {false, true}) {
    const auto table = read_small_file(ipv6 ? "/proc/net/tcp6" : "/proc/net/tcp", kSocketTableLimit);
    if (!table) continue;
    any_table = true;
    // The accepted socket at their end: its local end is their port, its remote end ours.
    if (auto uid = owner_in(*table, loopback_entry(ipv6, their_port), loopback_entry(ipv6, our_port)))
      return *uid == ::getuid();
  }
  // No table to ask: nothing is known against it. A table without the connection: it was not accepted
  // by anything this system shows us, which is not the daemon.
  return !any_table;
}

}  // namespace ombrin
