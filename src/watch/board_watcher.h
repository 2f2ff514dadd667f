#pragma once
// The attention watcher: polls the daemon's board and tells what each board means for the user.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/thread.h"
#include "watch/board.h"
#include "watch/notices.h"
#include "watch/seen_keys.h"
#include "watch/told_keys.h"

namespace ombrin {

// At most this many notices of one board are told one by one when more come; the rest are told as a number,
// which always stands for two or more: one more is told in full instead.
inline constexpr std::size_t kNoticeBurst = 3;
// The tag of the notice that tells the number.
inline constexpr const char* kMoreNoticesTag = "more";

// What one applied board means.
struct BoardReport {
  std::size_t open_asks = 0;
  // Notices whose key the previous board did not have (none on the first board), in board order: all of
  // them when they are at most kNoticeBurst + 1, else the first kNoticeBurst.
  std::vector<Notice> new_notices;
  // New notices beyond those: none, or two or more.
  std::size_t more_new_notices = 0;
  bool any_stream_running = false;
  // Tags of notices told on earlier boards whose key this board lacks (an answered ask, a Stream no longer
  // in the state it was told for), and kMoreNoticesTag once none of those the last number stood for is left.
  std::vector<std::string> gone_tags;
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
  // Keys of the notices told that may still be shown.
  ToldKeys told_;
};

}  // namespace ombrin
