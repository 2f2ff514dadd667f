#pragma once
// One request for the daemon's board.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "watch/board.h"

namespace ombrin {

// Bodies longer than this end the poll.
inline constexpr std::size_t kMaxBoardBytes = std::size_t{10} * 1024 * 1024;
// Connect to the last byte of the answer.
inline constexpr std::chrono::milliseconds kBoardRequestLimit{5000};

// True when the key can travel as a header value without changing the request
// (no line breaks or other control characters).
[[nodiscard]] bool key_fits_header(std::string_view key);

// GET http://127.0.0.1:<port>/api/board with the key; nothing on any failure: a key that cannot
// be sent, transport errors, the time limit, a status of 400 or above, an oversized body, or text
// that is not JSON.
// `accept_peer`, when set, is asked before the key is sent whether the program that accepted the
// connection is the daemon.
[[nodiscard]] std::optional<Board> fetch_board(
    std::string_view key, std::uint16_t port, std::chrono::milliseconds limit = kBoardRequestLimit,
    const std::function<bool(std::uint16_t local_port, std::uint16_t remote_port)>& accept_peer = {});

}  // namespace ombrin
