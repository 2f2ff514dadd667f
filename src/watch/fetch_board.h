#pragma once
// One request for the daemon's board.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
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

// Why no board came.
enum class BoardFailure {
  no_listener,  // nothing accepted the connection
  no_answer,    // the time limit passed (or the request was cancelled)
  unusable,     // a key that cannot be sent, a status of 400 or above, an oversized body, or text that is not
                // JSON
  foreign,      // accept_peer refused the program that accepted the connection
};

struct BoardRequest {
  std::chrono::milliseconds limit = kBoardRequestLimit;
  // Asked before the key is sent whether the program that accepted the connection is the daemon.
  std::function<bool(std::uint16_t local_port, std::uint16_t remote_port)> accept_peer;
  // Ends the request at once.
  std::stop_token cancel;
};

// GET http://127.0.0.1:<port>/api/board with the key.
[[nodiscard]] std::expected<Board, BoardFailure> fetch_board(std::string_view key, std::uint16_t port,
                                                             const BoardRequest& options = {});

}  // namespace ombrin
