// Reads the board with an event parser: the whole text is validated, but only the fields the
// watcher uses are kept, so a 10 MiB board never becomes a full document tree in memory.

#include <nlohmann/json.hpp>

#include "watch/board.h"

namespace ombrin {
namespace {

using json = nlohmann::json;

class BoardReader {
 public:
  Board board;

  bool null() { return scalar(nullptr); }
  bool boolean(bool) { return scalar(nullptr); }
  bool number_integer(json::number_integer_t) { return scalar(nullptr); }
  bool number_unsigned(json::number_unsigned_t) { return scalar(nullptr); }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(nullptr); }
  bool string(json::string_t& value) { return scalar(&value); }
  bool binary(json::binary_t&) { return scalar(nullptr); }

  bool start_object(std::size_t) {
    if (depth_ == 2 && list_ != List::none) {
      add_element();
      in_element_ = true;
    } else {
      container_value();
    }
    ++depth_;
    return true;
  }

  bool end_object() {
    --depth_;
    if (depth_ == 2) in_element_ = false;
    return true;
  }

  bool start_array(std::size_t) {
    if (depth_ == 1 && pending_ != List::none) {
      list_ = pending_;
      pending_ = List::none;
    } else {
      container_value();
    }
    ++depth_;
    return true;
  }

  bool end_array() {
    --depth_;
    if (depth_ == 1) list_ = List::none;
    return true;
  }

  bool key(json::string_t& name) {
    if (depth_ == 1) {
      // A repeated key replaces the earlier value, as in the daemon's own JSON reader.
      pending_ = List::none;
      if (name == "streams") {
        board.streams.clear();
        pending_ = List::streams;
      } else if (name == "asks") {
        board.asks.clear();
        pending_ = List::asks;
      }
    } else if (depth_ == 3 && in_element_) {
      field_ = field_named(name);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class List { none, streams, asks };

  // A value that is not a container: a string, a number, a boolean or null.
  bool scalar(json::string_t* text) {
    if (depth_ == 1) {
      pending_ = List::none;
    } else if (depth_ == 2 && list_ != List::none) {
      add_element();
    } else if (depth_ == 3 && field_ != nullptr) {
      if (text != nullptr)
        *field_ = std::move(*text);
      else
        field_->reset();
      field_ = nullptr;
    }
    return true;
  }

  // An object or array in a place where only a list or a text is of use.
  void container_value() {
    if (depth_ == 1) {
      pending_ = List::none;
    } else if (depth_ == 2 && list_ != List::none) {
      add_element();
    } else if (depth_ == 3 && field_ != nullptr) {
      field_->reset();
      field_ = nullptr;
    }
  }

  void add_element() {
    if (list_ == List::streams)
      board.streams.emplace_back();
    else
      board.asks.emplace_back();
  }

  std::optional<std::string>* field_named(const std::string& name) {
    if (list_ == List::streams) {
      BoardStream& stream = board.streams.back();
      if (name == "id") return &stream.id;
      if (name == "name") return &stream.name;
      if (name == "state") return &stream.state;
      if (name == "lastEventAt") return &stream.last_event_at;
      if (name == "now") return &stream.now;
      if (name == "stateReason") return &stream.state_reason;
    } else {
      BoardAsk& ask = board.asks.back();
      if (name == "id") return &ask.id;
      if (name == "streamId") return &ask.stream_id;
      if (name == "title") return &ask.title;
    }
    return nullptr;
  }

  // Open containers around the next event: 1 inside the board object, 2 inside a list,
  // 3 inside one of its elements.
  std::size_t depth_ = 0;
  List pending_ = List::none;                    // the list whose key was just read, before its value
  List list_ = List::none;                       // the list being read
  bool in_element_ = false;                      // the current list element is an object
  std::optional<std::string>* field_ = nullptr;  // the field the next value sets
};

}  // namespace

std::optional<Board> parse_board(std::string_view text) {
  BoardReader reader;
  if (!json::sax_parse(text.begin(), text.end(), &reader)) return std::nullopt;
  return std::move(reader.board);
}

}  // namespace ombrin
