#pragma once
// The daemon's board: its whole text checked as JSON, and the few fields the watcher reads, visited in
// place. Nothing is copied out of the text but the fields that hold escapes, so a board of any shape
// costs little beyond its own text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace ombrin {

// A field that is missing or not a JSON string is absent. Escapes are decoded (a lone surrogate becomes
// U+FFFD), so the text is valid UTF-8. The view lasts until the next element is visited.
using BoardField = std::optional<std::string_view>;

struct AskFields {
  BoardField id, stream_id, title;
};

struct StreamFields {
  BoardField id, name, state, last_event_at, now, state_reason;
};

// Where an element of a list starts in the board, to visit it again later.
struct ElementPlace {
  std::uint32_t offset = 0;
};

class Board {
 public:
  // Checks the whole text as JSON (RFC 8259 with any number magnitude, and lone surrogate escapes
  // allowed); nothing when it is not, or when it is 4 GiB or more. `streams` and `asks` are the top-level
  // arrays of those names (the last one of each when repeated); anything else, or a board that is not an
  // object, gives empty lists.
  [[nodiscard]] static std::optional<Board> read(std::string text);

  [[nodiscard]] std::size_t ask_count() const { return asks_.count; }
  [[nodiscard]] std::size_t stream_count() const { return streams_.count; }
  // Upper bounds that size the watcher's tables: asks with an id, asks with a streamId, and Streams whose
  // state is "waiting" or "stalled".
  [[nodiscard]] std::size_t asks_with_id() const { return asks_.with_key_a; }
  [[nodiscard]] std::size_t asks_with_stream_id() const { return asks_.with_key_b; }
  [[nodiscard]] std::size_t streams_to_tell() const { return streams_.with_key_a; }

  // Visits the elements in board order, each with its place; an element that is not an object has every
  // field absent.
  template <class Visit>
  void for_each_ask(Visit&& visit) const {
    visit_asks(asks_.begin + 1, asks_.end, false, &visit, call<Visit, AskFields>);
  }
  template <class Visit>
  void for_each_stream(Visit&& visit) const {
    visit_streams(streams_.begin + 1, streams_.end, false, &visit, call<Visit, StreamFields>);
  }
  // Visits the one element at a place that a visit above gave.
  template <class Visit>
  void ask_at(ElementPlace place, Visit&& visit) const {
    visit_asks(place.offset, asks_.end, true, &visit, call<Visit, AskFields>);
  }
  template <class Visit>
  void stream_at(ElementPlace place, Visit&& visit) const {
    visit_streams(place.offset, streams_.end, true, &visit, call<Visit, StreamFields>);
  }

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  struct List {
    std::size_t begin = 0, end = 0;  // the array's brackets; begin == end when there is none
    std::size_t count = 0;
    std::size_t with_key_a = 0, with_key_b = 0;
  };
  template <class Fields>
  using Visitor = void (*)(void*, const Fields&, ElementPlace);
  template <class Visit, class Fields>
  static void call(void* visit, const Fields& fields, ElementPlace place) {
    (*static_cast<std::remove_reference_t<Visit>*>(visit))(fields, place);
  }
  // From `from` (an element's first byte, or just past the opening bracket) to the list's closing bracket
  // at `end`, or only the first element when `one`.
  void visit_asks(std::size_t from, std::size_t end, bool one, void* context, Visitor<AskFields> visit) const;
  void visit_streams(std::size_t from, std::size_t end, bool one, void* context,
                     Visitor<StreamFields> visit) const;

  std::string text_;
  List asks_, streams_;

  friend class BoardChecker;
};

}  // namespace ombrin
