#pragma once
// Whether something listens on the daemon's port.

#include <chrono>
#include <cstdint>

namespace ombrin {

// True when something accepts a TCP connection on 127.0.0.1 at the port within the timeout.
[[nodiscard]] bool port_listening(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace ombrin
