#pragma once
// Whether something listens on the daemon's port, and whether it is a program of this user: the daemon's
// key goes only to the daemon, never to another user's program that took its port.

#include <chrono>
#include <cstdint>

namespace ombrin {

enum class Listener { none, own, foreign };

// Connects to 127.0.0.1 at the port within the timeout and tells who accepted.
[[nodiscard]] Listener probe_listener(std::uint16_t port, std::chrono::milliseconds timeout);

// For a loopback connection from our port to theirs: whether the program that accepted it runs as this
// user. True where the system does not tell who owns a socket.
[[nodiscard]] bool loopback_peer_is_own_user(std::uint16_t our_port, std::uint16_t their_port);

}  // namespace ombrin
