// Reads arbitrary bytes as a board and applies it, checking what must hold of every board the reader
// accepts: the fields and the notice texts are valid UTF-8, the count is the number of asks, the first board
// tells nothing, and a board seen again tells nothing new.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "watch/board_watcher.h"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

void require_text(const ombrin::BoardField& field) {
  if (field) require(ombrin::is_valid_utf8(*field), "a field is not valid UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ombrin;
  auto board = Board::read(std::string(reinterpret_cast<const char*>(data), size));
  if (!board) return 0;
  std::size_t asks = 0, streams = 0;
  board->for_each_ask([&](const AskFields& ask, ElementPlace at) {
    ++asks;
    for (const auto* field : {&ask.id, &ask.stream_id, &ask.title}) require_text(*field);
    const std::optional<std::string> title =
        ask.title ? std::optional<std::string>(*ask.title) : std::nullopt;
    board->ask_at(at, [&](const AskFields& again, ElementPlace) {
      require(again.title == title, "the ask read again differs");
    });
  });
  board->for_each_stream([&](const StreamFields& stream, ElementPlace at) {
    ++streams;
    for (const auto* field :
         {&stream.id, &stream.name, &stream.state, &stream.last_event_at, &stream.now, &stream.state_reason})
      require_text(*field);
    const std::optional<std::string> name =
        stream.name ? std::optional<std::string>(*stream.name) : std::nullopt;
    board->stream_at(at, [&](const StreamFields& again, ElementPlace) {
      require(again.name == name, "the Stream read again differs");
    });
  });
  require(asks == board->ask_count() && streams == board->stream_count(),
          "the counts differ from the visits");

  BoardWatcher watcher([] { return std::optional<Board>(); },
                       [](std::chrono::milliseconds) { return false; });
  const BoardReport first = watcher.apply(*board);
  require(first.open_asks == asks, "the open asks are not the asks");
  require(first.new_notices.empty() && first.more_new_notices == 0, "the first board told something");
  const BoardReport again = watcher.apply(*board);
  require(again.new_notices.empty() && again.more_new_notices == 0, "a board seen before told something");

  BoardWatcher fresh([] { return std::optional<Board>(); }, [](std::chrono::milliseconds) { return false; });
  (void)fresh.apply(*Board::read("{}"));
  const BoardReport told = fresh.apply(*board);
  require(told.new_notices.size() <= kNoticeBurst, "more notices than a burst holds");
  for (const auto& notice : told.new_notices)
    require(is_valid_utf8(notice.key) && is_valid_utf8(notice.stream_name.value_or("")) &&
                is_valid_utf8(notice.detail.value_or("")),
            "a notice is not valid UTF-8");
  return 0;
}
