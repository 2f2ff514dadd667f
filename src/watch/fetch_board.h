#pragma once
// One request for the daemon's board.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "watch/board.h"

namespace ombrin {

struct WatchTimings {
  std::chrono::milliseconds interval{4000};       // sleep before every poll
  std::chrono::milliseconds request_limit{5000};  // connect to last byte of the answer
};

// Bodies longer than this end the poll.
inline constexpr std::size_t kMaxBoardBytes = 10 * 1024 * 1024;

// True when the key can travel as a header value without changing the request
// (no line breaks or other control characters).
[[nodiscard]] bool key_fits_header(std::string_view key);

// GET http://127.0.0.1:<port>/api/board with the key; nothing on any failure: a key that cannot
// be sent, transport errors, the time limit, a status of 400 or above, an oversized body, or text
// that is not JSON.
[[nodiscard]] std::optional<Board> fetch_board(std::string_view key, std::uint16_t port,
                                               const WatchTimings& timings = {});

// The same with the daemon's key file and port, both read afresh; nothing is sent while there is no key.
[[nodiscard]] std::optional<Board> fetch_board(const WatchTimings& timings = {});

}  // namespace ombrin
