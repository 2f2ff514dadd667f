#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "loopback_socket.h"

namespace ombrin::testing {
namespace {

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Reads back the port the kernel assigned at bind, converted to host order.
  return ntohs(address.sin_port);
}

}  // namespace

LoopbackSocket LoopbackSocket::listen(int backlog, bool non_blocking) {
  // Wrapped at once, so when bind or listen throws below, the destructor closes the descriptor.
  LoopbackSocket socket(
      ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0), 0));
  const sockaddr_in address = loopback(0);
  // A failed socket() leaves -1 here, which both fails this check and makes close() skip the
  // handle.
  const int fd = static_cast<int>(socket.handle_);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0)
    throw std::runtime_error("cannot listen");
  return socket;
}

// Binds port 0, reads the assigned port and closes; the port is only known to be free at that
// moment, and another process may take it afterwards.
std::uint16_t LoopbackSocket::unused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind");
  const std::uint16_t port = bound_port(fd);
  ::close(fd);
  return port;
}

std::uint16_t LoopbackSocket::port() const { return bound_port(static_cast<int>(handle_)); }

std::optional<LoopbackSocket> LoopbackSocket::accept() const {
  // SOCK_CLOEXEC is set atomically with the accept, and the connection does not get the listener's
  // non-blocking flag.
  const int connection = ::accept4(static_cast<int>(handle_), nullptr, nullptr, SOCK_CLOEXEC);
  // On a non-blocking listener with nothing waiting, accept4 fails with EAGAIN and this answers no
  // connection.
  if (connection < 0) return std::nullopt;
  return LoopbackSocket(connection);
}

bool LoopbackSocket::readable(std::chrono::milliseconds wait) const {
  pollfd entry{static_cast<int>(handle_), POLLIN, 0};
  // Both a timeout (0) and an error (-1) count as not readable.
  return ::poll(&entry, 1, static_cast<int>(wait.count())) > 0;
}

long LoopbackSocket::receive(char* buffer, std::size_t size) const {
  return static_cast<long>(::recv(static_cast<int>(handle_), buffer, size, 0));
}

bool LoopbackSocket::send_all(std::string_view data) const {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of a SIGPIPE that would end
    // the test process.
    const ssize_t sent = ::send(static_cast<int>(handle_), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    // Partial sends loop: with 10000 bytes and 4096 sent, the next send gets the remaining 5904.
    data.remove_prefix(std::size_t(sent));
  }
  return true;
}

void LoopbackSocket::close() {
  // The handle is reset so that a second close, or the destructor after close, does nothing.
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace ombrin::testing
