// Who owns a loopback connection's other end, from the kernel's socket tables.

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>

#include "base/files.h"
#include "base/unique_fd.h"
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

enum class Asked { own, other, unanswered };

// The kernel finds the one socket by its ends (sock_diag), where reading the tables walks all of them:
// this runs for every board request. A socket accepted by a listener on both IPv4 and IPv6 is found by
// its IPv4 ends too.
Asked ask_kernel(std::uint16_t our_port, std::uint16_t their_port) {
  UniqueFd diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!diag.valid()) return Asked::unanswered;
  timeval limit{1, 0};
  (void)::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = NLM_F_REQUEST;
  message.request.sdiag_family = AF_INET;
  message.request.sdiag_protocol = IPPROTO_TCP;
  message.request.idiag_states = ~0U;
  // The accepted socket at their end: its local end is their port, its remote end ours.
  message.request.id.idiag_sport = htons(their_port);
  message.request.id.idiag_dport = htons(our_port);
  message.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
  message.request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
  message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(diag.get(), &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof message))
    return Asked::unanswered;

  alignas(nlmsghdr) char reply[1024];
  ssize_t got = -1;
  do {
    got = ::recv(diag.get(), reply, sizeof reply, 0);
  } while (got < 0 && errno == EINTR);
  if (got < static_cast<ssize_t>(sizeof(nlmsghdr))) return Asked::unanswered;
  const auto* header = reinterpret_cast<const nlmsghdr*>(reply);
  if (!NLMSG_OK(header, static_cast<unsigned>(got))) return Asked::unanswered;
  if (header->nlmsg_type == NLMSG_ERROR) {
    const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
    // No such socket: nothing this system shows us accepted the connection, which is not the daemon.
    if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error == -ENOENT) return Asked::other;
    return Asked::unanswered;
  }
  if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
    return Asked::unanswered;
  const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
  return found->idiag_uid == ::getuid() ? Asked::own : Asked::other;
}

}  // namespace

bool loopback_peer_is_own_user(std::uint16_t our_port, std::uint16_t their_port) {
  if (const Asked asked = ask_kernel(our_port, their_port); asked != Asked::unanswered)
    return asked == Asked::own;
  // A kernel without sock_diag, or one that refuses us: the tables say the same.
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
