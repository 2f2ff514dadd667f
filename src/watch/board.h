#pragma once
// The daemon's board, reduced to the few fields the watcher acts upon.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrin {

// A field that is missing or not a JSON string is absent.
struct BoardStream {
  std::optional<std::string> id{};
  std::optional<std::string> name{};
  std::optional<std::string> state{};
  std::optional<std::string> last_event_at{};
  std::optional<std::string> now{};
  std::optional<std::string> state_reason{};
  bool operator==(const BoardStream&) const = default;
};

struct BoardAsk {
  std::optional<std::string> id{};
  std::optional<std::string> stream_id{};
  std::optional<std::string> title{};
  bool operator==(const BoardAsk&) const = default;
};

// An element of `streams` or `asks` that is not an object is kept, with every field absent.
// `streams` or `asks` that is not an array, and a board that is not an object, read as empty lists.
struct Board {
  std::vector<BoardStream> streams;
  std::vector<BoardAsk> asks;
  bool operator==(const Board&) const = default;
};

// Validates the whole text as JSON; nothing when it is not.
[[nodiscard]] std::optional<Board> parse_board(std::string_view text);

}  // namespace ombrin
