// What a loopback socket does the same on every system: it owns its handle.
#include "loopback_socket.h"

#include <utility>

namespace ombrin::testing {

LoopbackSocket::LoopbackSocket(LoopbackSocket&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

LoopbackSocket::~LoopbackSocket() { close(); }

}  // namespace ombrin::testing
