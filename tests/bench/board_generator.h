#pragma once
// Boards of chosen shapes and sizes for the benchmarks: what the daemon sends, and what a hostile or
// broken daemon could send within the board limit.

#include <cstddef>
#include <string>
#include <vector>

namespace ombrin::bench {

// A board that looks like the daemon's: many Streams with the fields the watcher reads and the larger
// ones it skips, and asks for some of them. About `bytes` long, never more.
[[nodiscard]] std::string generate_board(std::size_t bytes);

struct Shape {
  const char* name;
  std::string (*make)(std::size_t bytes);
};
// The daemon's kind of board, and boards of many tiny elements, of distinct new keys, of long texts, of
// escapes, of deep nesting: each at most `bytes` long.
[[nodiscard]] const std::vector<Shape>& board_shapes();

}  // namespace ombrin::bench
