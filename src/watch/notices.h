#pragma once
// What a board has to tell the user: one Notice per ask and per finished or stalled Stream.

#include <string>
#include <vector>

#include "watch/board.h"

namespace ombrin {

struct Notice {
  std::string key;  // identity for announcing each notice once
  std::string title;
  std::string body;
  bool operator==(const Notice&) const = default;
};

// Ask notices in ask order, then Stream notices in Stream order.
[[nodiscard]] std::vector<Notice> board_notices(const Board& board);

// Some Stream's state is "running".
[[nodiscard]] bool any_stream_running(const Board& board);

}  // namespace ombrin
