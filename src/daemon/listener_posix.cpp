#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/unique_fd.h"
#include "daemon/listener.h"

namespace ombrin {

Listener probe_listener(std::uint16_t port, std::chrono::milliseconds timeout) {
  UniqueFd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_fd.valid()) return Listener::none;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return Listener::none;
    pollfd waiting{socket_fd.get(), POLLOUT, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Each wait is only what remains of the timeout, so an interrupted poll resumes with the
      // rest, and a remainder below zero polls once without waiting.
      const int ready = ::poll(&waiting, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready > 0) break;
      if (ready == 0 || errno != EINTR) return Listener::none;
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket_fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
      return Listener::none;
  }
  sockaddr_in ours{};
  socklen_t length = sizeof ours;
  if (::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&ours), &length) != 0)
    return Listener::foreign;
  return loopback_peer_is_own_user(ntohs(ours.sin_port), port) ? Listener::own : Listener::foreign;
}

}  // namespace ombrin
