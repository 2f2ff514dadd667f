#pragma once
// The attention watcher: polls the daemon's board and tells what each board means for the user.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/thread.h"
#include "watch/board.h"
#include "watch/notices.h"
#include "watch/seen_keys.h"

namespace ombrin {

// At most this many notices of one board are told one by one; the rest are told as a number.
inline constexpr std::size_t kNoticeBurst = 3;

// What one applied board means.
struct BoardReport {
  std::size_t open_asks = 0;
  // Notices whose key the previous board did not have (none on the first board), in board order,
  // at most kNoticeBurst of them.
  std::vector<Notice> new_notices;
  // New notices beyond those.
  std::size_t more_new_notices = 0;
  bool any_stream_running = false;
  bool operator==(const BoardReport&) const = default;
};

// One attempt to fetch and read the board; nothing when it failed.
using BoardSource = std::function<std::optional<Board>()>;

class BoardWatcher {
 public:
  static constexpr std::chrono::milliseconds kInterval{4000};

  BoardWatcher(BoardSource source, Pause pause, std::chrono::milliseconds interval = kInterval);

  // Every interval, fetch the board and report it; a failed poll reports nothing and keeps the seen
  // keys. Returns only when the pause says so.
  void run(const std::function<void(const BoardReport&)>& report);
  // One poll: nothing when the board could not be had.
  [[nodiscard]] std::optional<BoardReport> poll();
  // The attention rules: what this board means, given the boards before it.
  [[nodiscard]] BoardReport apply(const Board& board);

 private:
  BoardSource source_;
  Pause pause_;
  std::chrono::milliseconds interval_;
  std::uint64_t seed_;
  // Keys of every notice of the last applied board; absent until the first board.
  std::optional<SeenKeys> seen_;
};

}  // namespace ombrin
