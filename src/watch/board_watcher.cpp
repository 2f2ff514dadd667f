#include "watch/board_watcher.h"

namespace ombrin {

BoardWatcher::BoardWatcher(BoardSource source, Pause pause, std::chrono::milliseconds interval)
    : source_(std::move(source)), pause_(std::move(pause)), interval_(interval) {}

void BoardWatcher::run(const std::function<void(const BoardReport&)>& report) {
  // The pause comes first: the first request goes out one interval after the daemon was found up.
  while (pause_(interval_)) {
    if (auto board_report = poll()) report(*board_report);
  }
}

std::optional<BoardReport> BoardWatcher::poll() {
  const std::optional<Board> board = source_();
  if (!board) return std::nullopt;
  return apply(*board);
}

BoardReport BoardWatcher::apply(const Board& board) {
  BoardReport report;
  report.open_asks = board.asks.size();
  report.any_stream_running = any_stream_running(board);
  std::vector<Notice> notices = board_notices(board);

  std::unordered_set<std::string> keys;
  keys.reserve(notices.size());
  for (auto& notice : notices) {
    // Each notice is compared with the previous board only, so two new notices sharing a key both count.
    if (seen_ && !seen_->contains(notice.key)) {
      if (report.new_notices.size() < kNoticeBurst)
        report.new_notices.push_back(notice);
      else
        ++report.more_new_notices;
    }
    keys.insert(std::move(notice.key));
  }
  seen_ = std::move(keys);
  return report;
}

}  // namespace ombrin
