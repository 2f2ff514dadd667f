// The board reader against two other readers of the same bytes:
//  - a plain recursive reader written for clarity, not speed, that decides every text the way the board
//    reader must (RFC 8259 JSON with numbers of any size and lone surrogate escapes allowed): both must
//    accept and refuse the same texts;
//  - nlohmann::json, a conforming parser: when it accepts, the board reader must too, with every field
//    identical. It refuses two kinds of valid JSON the board reader takes on purpose (lone surrogate escapes,
//    numbers beyond the double range) and takes a leading byte order mark, and a value followed by a NUL
//    byte, which the board reader refuses.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "watch/board.h"

namespace {

using Text = std::optional<std::string>;
struct Fields {
  std::vector<std::vector<Text>> streams, asks;
  bool operator==(const Fields&) const = default;
};

[[noreturn]] void broken(const char* what, std::string_view input) {
  std::fprintf(stderr, "broken: %s\ninput (%zu bytes): %.*s\n", what, input.size(),
               static_cast<int>(input.size()), input.data());
  std::abort();
}

// ---- the plain reader: a yes or no, or "too deep to tell" past a nesting it need not reach.
class Plain {
 public:
  explicit Plain(std::string_view text) : s_(text) {}
  std::optional<bool> valid() {
    space();
    if (!value(0)) return too_deep_ ? std::nullopt : std::optional(false);
    space();
    return at_ == s_.size();
  }

 private:
  bool value(int depth) {
    if (depth > 2000) {
      too_deep_ = true;
      return false;
    }
    if (at_ >= s_.size()) return false;
    switch (s_[at_]) {
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case '"':
        return string();
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }
  bool object(int depth) {
    ++at_;
    space();
    if (peek('}')) return ++at_, true;
    for (;;) {
      space();
      if (!peek('"') || !string()) return false;
      space();
      if (!peek(':')) return false;
      ++at_;
      space();
      if (!value(depth + 1)) return false;
      space();
      if (peek('}')) return ++at_, true;
      if (!peek(',')) return false;
      ++at_;
    }
  }
  bool array(int depth) {
    ++at_;
    space();
    if (peek(']')) return ++at_, true;
    for (;;) {
      space();
      if (!value(depth + 1)) return false;
      space();
      if (peek(']')) return ++at_, true;
      if (!peek(',')) return false;
      ++at_;
    }
  }
  bool string() {
    ++at_;
    while (at_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[at_]);
      if (c == '"') return ++at_, true;
      if (c < 0x20) return false;
      if (c == '\\') {
        if (++at_ >= s_.size()) return false;
        const char e = s_[at_++];
        if (e == 'u') {
          for (int i = 0; i < 4; ++i, ++at_)
            if (at_ >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[at_]))) return false;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return false;
        }
        continue;
      }
      const auto step = ombrin::decode_utf8_step(s_, at_);
      if (!step.valid) return false;
      at_ += step.length;
    }
    return false;
  }
  bool number() {
    if (peek('-')) ++at_;
    if (peek('0')) {
      ++at_;
    } else if (!digits()) {
      return false;
    }
    if (peek('.')) {
      ++at_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++at_;
      if (peek('+') || peek('-')) ++at_;
      if (!digits()) return false;
    }
    return true;
  }
  bool digits() {
    const std::size_t start = at_;
    while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
    return at_ > start;
  }
  bool word(std::string_view w) {
    if (s_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool peek(char c) const { return at_ < s_.size() && s_[at_] == c; }
  void space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r'))
      ++at_;
  }
  std::string_view s_;
  std::size_t at_ = 0;
  bool too_deep_ = false;
};

// ---- what the board reader read
Text copy(const ombrin::BoardField& field) { return field ? Text(std::string(*field)) : std::nullopt; }

Fields read_fields(const ombrin::Board& board) {
  Fields fields;
  board.for_each_stream([&](const ombrin::StreamFields& s, ombrin::ElementPlace) {
    fields.streams.push_back(
        {copy(s.id), copy(s.name), copy(s.state), copy(s.last_event_at), copy(s.now), copy(s.state_reason)});
  });
  board.for_each_ask([&](const ombrin::AskFields& a, ombrin::ElementPlace) {
    fields.asks.push_back({copy(a.id), copy(a.stream_id), copy(a.title)});
  });
  return fields;
}

// ---- what nlohmann read, by the same rules
std::vector<std::vector<Text>> list_of(const nlohmann::json& board, const char* key,
                                       const std::vector<const char*>& names) {
  std::vector<std::vector<Text>> elements;
  if (!board.is_object() || !board.contains(key) || !board[key].is_array()) return elements;
  for (const auto& element : board[key]) {
    std::vector<Text> row;
    for (const char* name : names) {
      const bool text = element.is_object() && element.contains(name) && element[name].is_string();
      row.push_back(text ? Text(element[name].get<std::string>()) : std::nullopt);
    }
    elements.push_back(std::move(row));
  }
  return elements;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto board = ombrin::Board::read(text);
  const std::optional<bool> plain = Plain(text).valid();
  if (plain && *plain != board.has_value())
    broken(*plain ? "the plain reader accepts" : "the plain reader refuses", text);

  const auto oracle = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // nlohmann ends the input at a NUL byte, so it takes a value followed by one; a NUL is never valid JSON,
  // and the plain reader has judged such texts above.
  if (oracle.is_discarded() || text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string::npos)
    return 0;
  if (!board) broken("nlohmann accepts what the board reader refuses", text);
  const Fields expected{
      list_of(oracle, "streams", {"id", "name", "state", "lastEventAt", "now", "stateReason"}),
      list_of(oracle, "asks", {"id", "streamId", "title"})};
  if (read_fields(*board) != expected) broken("the fields differ from nlohmann's", text);
  return 0;
}
