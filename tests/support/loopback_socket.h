#pragma once
// TCP sockets on 127.0.0.1 for the servers and listeners of tests, on POSIX sockets or Winsock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ombrin::testing {

class LoopbackSocket {
 public:
  // Listens at a port the system picks; non-blocking when asked, so accept() never waits. Throws when it
  // cannot.
  [[nodiscard]] static LoopbackSocket listen(int backlog, bool non_blocking = false);
  // A loopback port that nothing listened on a moment ago.
  [[nodiscard]] static std::uint16_t unused_port();

  LoopbackSocket() = default;
  LoopbackSocket(LoopbackSocket&& other) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket();

  [[nodiscard]] std::uint16_t port() const;
  // A waiting connection; none when there is none (non-blocking) or accepting failed.
  [[nodiscard]] std::optional<LoopbackSocket> accept() const;
  // Whether something can be read (or a connection accepted) within `wait`.
  [[nodiscard]] bool readable(std::chrono::milliseconds wait) const;
  // recv(): the bytes read, 0 at the end, negative on failure.
  [[nodiscard]] long receive(char* buffer, std::size_t size) const;
  // Sends everything, or answers false once the peer is gone (never a signal).
  [[nodiscard]] bool send_all(std::string_view data) const;
  void close();

 private:
  explicit LoopbackSocket(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace ombrin::testing
