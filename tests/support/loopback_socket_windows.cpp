/*
 * Winsock side of LoopbackSocket with the same behaviour as the POSIX one: SOCKET values are held
 * in intptr_t, Winsock is started once per process on the first socket made, and sockets are
 * created non-inheritable. It differs in setting non-blocking mode with ioctlsocket after listen,
 * switching accepted sockets back to blocking, and polling with WSAPoll.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <stdexcept>

#include "loopback_socket.h"

namespace ombrin::testing {
namespace {

void start_winsock() {
  static std::once_flag once;
  // If WSAStartup fails the exception leaves call_once without marking the flag done, so the next
  // socket tries to start Winsock again.
  std::call_once(once, [] {
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
  });
}

// SOCKET is an unsigned pointer-sized integer; the cast gives back the value stored in handle_.
SOCKET as_socket(std::intptr_t handle) { return static_cast<SOCKET>(handle); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::uint16_t bound_port(SOCKET socket) {
  sockaddr_in address{};
  int length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

SOCKET new_socket() {
  start_winsock();
  // Not inherited by the programs that tests start.
  return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

LoopbackSocket LoopbackSocket::listen(int backlog, bool non_blocking) {
  const SOCKET raw = new_socket();
  // Checked before wrapping so an invalid socket is never stored as a handle.
  if (raw == INVALID_SOCKET) throw std::runtime_error("cannot listen");
  // Wrapped before bind so any throw below closes the socket through the destructor.
  LoopbackSocket socket(static_cast<std::intptr_t>(raw));
  const sockaddr_in address = loopback(0);
  // FIONBIO takes 1 for non-blocking and 0 for blocking; setting 0 keeps the default but still
  // runs the call.
  u_long mode = non_blocking ? 1 : 0;
  if (::bind(raw, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(raw, backlog) != 0 || ioctlsocket(raw, FIONBIO, &mode) != 0)
    throw std::runtime_error("cannot listen");
  return socket;
}

std::uint16_t LoopbackSocket::unused_port() {
  const SOCKET raw = new_socket();
  const sockaddr_in address = loopback(0);
  if (raw == INVALID_SOCKET || ::bind(raw, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("cannot bind");
  // Reads back the port Winsock chose for port 0.
  const std::uint16_t port = bound_port(raw);
  closesocket(raw);
  return port;
}

std::uint16_t LoopbackSocket::port() const { return bound_port(as_socket(handle_)); }

std::optional<LoopbackSocket> LoopbackSocket::accept() const {
  const SOCKET connection = ::accept(as_socket(handle_), nullptr, nullptr);
  if (connection == INVALID_SOCKET) return std::nullopt;
  // An accepted socket takes its listener's mode: connections are read blocking.
  u_long blocking = 0;
  // Switched to blocking so receive waits for data instead of failing with WSAEWOULDBLOCK when the
  // listener was non-blocking.
  ioctlsocket(connection, FIONBIO, &blocking);
  return LoopbackSocket(static_cast<std::intptr_t>(connection));
}

bool LoopbackSocket::readable(std::chrono::milliseconds wait) const {
  // POLLRDNORM reports both incoming data on a connection and a pending connection on a listener.
  WSAPOLLFD entry{as_socket(handle_), POLLRDNORM, 0};
  return WSAPoll(&entry, 1, static_cast<INT>(wait.count())) > 0;
}

long LoopbackSocket::receive(char* buffer, std::size_t size) const {
  // recv answers SOCKET_ERROR, which is -1, on failure, matching the negative result the header
  // promises.
  return ::recv(as_socket(handle_), buffer, static_cast<int>(size), 0);
}

bool LoopbackSocket::send_all(std::string_view data) const {
  while (!data.empty()) {
    // No flag is needed: Winsock raises no SIGPIPE, and a closed peer shows as SOCKET_ERROR, which
    // the check below turns into false.
    const int sent = ::send(as_socket(handle_), data.data(), static_cast<int>(data.size()), 0);
    if (sent <= 0) return false;
    data.remove_prefix(std::size_t(sent));
  }
  return true;
}

void LoopbackSocket::close() {
  // INVALID_SOCKET widened to intptr_t is -1, so this one test covers both never opened and
  // already closed.
  if (handle_ != -1) closesocket(as_socket(handle_));
  handle_ = -1;
}

}  // namespace ombrin::testing
