// Reads the board in two steps: one pass checks the whole text as JSON and finds the two lists, then the
// watcher visits the lists' elements in place as often as it needs. Strings are scanned sixteen bytes at
// a time; nothing is allocated per element.

#include <cstring>
#include <vector>

#include "base/text.h"
#include "watch/board.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ombrin {
namespace {

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_hex(char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

const char* skip_space(const char* p, const char* end) {
  while (p < end && is_space(*p)) ++p;
  return p;
}

#if defined(__SSE2__)
int match_mask(__m128i chunk, char a, char b) {
  return _mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(a)), _mm_cmpeq_epi8(chunk, _mm_set1_epi8(b))));
}
#endif

// The first byte in [p, end) that ends a run of plain string text: a quote, a backslash, a control
// character or a non-ASCII byte.
const char* find_string_stop(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  for (; end - p >= 16; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A signed compare catches the non-ASCII bytes (negative) together with the control characters.
    const int mask = match_mask(chunk, '"', '\\') | _mm_movemask_epi8(_mm_cmplt_epi8(chunk, space));
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; p < end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
  }
  return end;
}

// In text already checked: the first quote or backslash.
const char* find_quote_or_backslash(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const int mask = match_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), '"', '\\');
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; p < end; ++p)
    if (*p == '"' || *p == '\\') return p;
  return end;
}

// In text already checked: the first quote or bracket of either kind.
const char* find_structure(const char* p, const char* end) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const int mask = match_mask(chunk, '[', ']') | match_mask(chunk, '{', '}') | match_mask(chunk, '"', '"');
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  for (; p < end; ++p)
    if (*p == '"' || *p == '[' || *p == ']' || *p == '{' || *p == '}') return p;
  return end;
}

unsigned hex_value(char c) { return is_digit(c) ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10); }

// The text between a checked string's quotes, escapes decoded; `raw` excludes the quotes.
std::string_view decode(std::string_view raw, std::string& scratch) {
  scratch.clear();
  for (std::size_t i = 0; i < raw.size();) {
    const std::size_t slash = raw.find('\\', i);
    scratch.append(raw.substr(i, slash - i));
    if (slash == std::string_view::npos) break;
    const char kind = raw[slash + 1];
    i = slash + 2;
    switch (kind) {
      case 'b':
        scratch += '\b';
        break;
      case 'f':
        scratch += '\f';
        break;
      case 'n':
        scratch += '\n';
        break;
      case 'r':
        scratch += '\r';
        break;
      case 't':
        scratch += '\t';
        break;
      case 'u': {
        char32_t unit = 0;
        for (int k = 0; k < 4; ++k) unit = (unit << 4) | hex_value(raw[i + static_cast<std::size_t>(k)]);
        i += 4;
        // A high surrogate followed by a low one is one code point; any other surrogate stands alone and
        // becomes U+FFFD (append_utf8 sees to that).
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 6 <= raw.size() && raw[i] == '\\' && raw[i + 1] == 'u') {
          char32_t low = 0;
          for (int k = 0; k < 4; ++k) low = (low << 4) | hex_value(raw[i + 2 + static_cast<std::size_t>(k)]);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 6;
          }
        }
        append_utf8(scratch, unit);
        break;
      }
      default:
        scratch += kind;  // " \ /
    }
  }
  return scratch;
}

// A checked string starting at its opening quote: its raw text and whether it holds escapes.
struct RawString {
  std::string_view text;
  bool escaped = false;
  const char* after = nullptr;
};

RawString raw_string(const char* quote, const char* end) {
  RawString found;
  const char* p = quote + 1;
  for (;;) {
    p = find_quote_or_backslash(p, end);
    if (*p == '"') break;
    found.escaped = true;
    p += 2;  // the escaped character is never the closing quote
  }
  found.text = std::string_view(quote + 1, static_cast<std::size_t>(p - quote - 1));
  found.after = p + 1;
  return found;
}

std::string_view string_text(const RawString& raw, std::string& scratch) {
  return raw.escaped ? decode(raw.text, scratch) : raw.text;
}

// In text already checked: past the value that starts at p.
const char* skip_value(const char* p, const char* end) {
  if (*p == '"') return raw_string(p, end).after;
  if (*p == '{' || *p == '[') {
    std::size_t depth = 0;
    for (;;) {
      p = find_structure(p, end);
      if (*p == '"') {
        p = raw_string(p, end).after;
        continue;
      }
      if (*p == '{' || *p == '[')
        ++depth;
      else if (--depth == 0)
        return p + 1;
      ++p;
    }
  }
  while (p < end && *p != ',' && *p != '}' && *p != ']' && !is_space(*p)) ++p;
  return p;
}

// The containers open at a point, one bit each (object or array): deep nesting costs a bit per level.
class Nesting {
 public:
  [[nodiscard]] std::size_t depth() const { return depth_; }
  [[nodiscard]] bool empty() const { return depth_ == 0; }
  [[nodiscard]] bool in_object() const { return (words_[(depth_ - 1) >> 6] >> ((depth_ - 1) & 63)) & 1; }
  void push(bool object) {
    if ((depth_ >> 6) == words_.size()) words_.push_back(0);
    std::uint64_t& word = words_[depth_ >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (depth_ & 63);
    word = object ? word | bit : word & ~bit;
    ++depth_;
  }
  void pop() { --depth_; }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t depth_ = 0;
};

}  // namespace

// The one pass over the whole text: checks it, finds the two lists and counts what sizes the watcher's
// tables.
class BoardChecker {
 public:
  explicit BoardChecker(Board& board)
      : board_(board), begin_(board.text_.data()), p_(begin_), end_(begin_ + board.text_.size()) {}

  bool check() {
    enum class Next { value, key, after_value };
    p_ = skip_space(p_, end_);
    Next next = Next::value;
    for (;;) {
      if (next == Next::value) {
        if (p_ == end_) return false;
        value_starts();
        const char c = *p_;
        if (c == '{' || c == '[') {
          const bool object = c == '{';
          ++p_;
          open(object);
          p_ = skip_space(p_, end_);
          if (p_ < end_ && *p_ == (object ? '}' : ']')) {
            ++p_;
            close();
            next = Next::after_value;
          } else {
            next = object ? Next::key : Next::value;
          }
          continue;
        }
        if (c == '"') {
          if (!string()) return false;
        } else if (c == 't' || c == 'f' || c == 'n') {
          if (!literal()) return false;
        } else if (c == '-' || is_digit(c)) {
          if (!number()) return false;
        } else {
          return false;
        }
        next = Next::after_value;
      } else if (next == Next::key) {
        if (p_ == end_ || *p_ != '"' || !key()) return false;
        p_ = skip_space(p_, end_);
        if (p_ == end_ || *p_ != ':') return false;
        p_ = skip_space(p_ + 1, end_);
        next = Next::value;
      } else {
        p_ = skip_space(p_, end_);
        if (nesting_.empty()) return p_ == end_;
        if (p_ == end_) return false;
        const bool object = nesting_.in_object();
        const char c = *p_++;
        if (c == ',') {
          p_ = skip_space(p_, end_);
          next = object ? Next::key : Next::value;
        } else if (c == (object ? '}' : ']')) {
          close();
          next = Next::after_value;
        } else {
          return false;
        }
      }
    }
  }

 private:
  enum class ListKind : std::uint8_t { none, streams, asks };

  std::size_t depth() const { return nesting_.depth(); }

  // Depth 1 is inside the board object, 2 inside one of its lists, 3 inside a list's element.
  void value_starts() {
    if (depth() > 3) return;
    if (depth() == 1 && nesting_.in_object()) {
      if (pending_ != ListKind::none) {
        // A repeated key replaces the earlier value; one that is not an array gives an empty list.
        list_of(pending_) = Board::List{};
        if (*p_ == '[') {
          in_list_ = pending_;
          building_ = Board::List{};
          building_.begin = static_cast<std::size_t>(p_ - begin_);
        }
      }
      pending_ = ListKind::none;
    } else if (depth() == 2 && in_list_ != ListKind::none) {
      ++building_.count;
      in_element_ = *p_ == '{';
      has_a_ = has_b_ = false;
    } else if (depth() == 3 && in_element_ && state_pending_) {
      state_pending_ = false;
      if (in_list_ == ListKind::streams && *p_ == '"') {
        const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        if (rest.starts_with("\"waiting\"") || rest.starts_with("\"stalled\"")) has_a_ = true;
      }
    }
  }

  void open(bool object) { nesting_.push(object); }

  void close() {
    if (depth() > 3) {
      nesting_.pop();
      return;
    }
    if (depth() == 2 && in_list_ != ListKind::none) {
      building_.end = static_cast<std::size_t>(p_ - begin_ - 1);
      list_of(in_list_) = building_;
      in_list_ = ListKind::none;
    } else if (depth() == 3 && in_element_) {
      // Escaped spellings of the keys are not counted: the counts are only a first size of the tables.
      if (has_a_) ++building_.with_key_a;
      if (has_b_) ++building_.with_key_b;
      in_element_ = false;
    }
    nesting_.pop();
  }

  Board::List& list_of(ListKind kind) { return kind == ListKind::asks ? board_.asks_ : board_.streams_; }

  bool key() {
    const char* start = p_;
    bool escaped = false;
    if (!string(&escaped)) return false;
    std::string_view name(start + 1, static_cast<std::size_t>(p_ - start - 2));
    if (depth() == 1) {
      if (escaped) name = decode(name, scratch_);
      pending_ = name == "streams" ? ListKind::streams : name == "asks" ? ListKind::asks : ListKind::none;
    } else if (depth() == 3 && in_element_) {
      if (in_list_ == ListKind::asks) {
        has_a_ = has_a_ || name == "id";
        has_b_ = has_b_ || name == "streamId";
      } else {
        state_pending_ = name == "state";
      }
    }
    return true;
  }

  bool string(bool* escaped = nullptr) {
    ++p_;
    for (;;) {
      p_ = find_string_stop(p_, end_);
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (escaped) *escaped = true;
        if (end_ - p_ < 2) return false;
        const char kind = p_[1];
        if (kind == 'u') {
          if (end_ - p_ < 6 || !is_hex(p_[2]) || !is_hex(p_[3]) || !is_hex(p_[4]) || !is_hex(p_[5]))
            return false;
          p_ += 6;
        } else if (kind == '"' || kind == '\\' || kind == '/' || kind == 'b' || kind == 'f' || kind == 'n' ||
                   kind == 'r' || kind == 't') {
          p_ += 2;
        } else {
          return false;
        }
      } else if (c < 0x20) {
        return false;
      } else {
        const Utf8Step step = decode_utf8_step(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
        if (!step.valid) return false;
        p_ += step.length;
      }
    }
  }

  bool literal() {
    for (const std::string_view word : {"true", "false", "null"}) {
      if (static_cast<std::size_t>(end_ - p_) >= word.size() &&
          std::memcmp(p_, word.data(), word.size()) == 0) {
        p_ += word.size();
        return true;
      }
    }
    return false;
  }

  bool digits() {
    const char* start = p_;
    while (p_ < end_ && is_digit(*p_)) ++p_;
    return p_ != start;
  }

  // Any magnitude: the grammar is what makes a number, and the watcher reads none.
  bool number() {
    if (*p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (!digits()) {
      return false;
    }
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (!digits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!digits()) return false;
    }
    return true;
  }

  Board& board_;
  const char* begin_;
  const char* p_;
  const char* end_;
  Nesting nesting_;
  ListKind pending_ = ListKind::none;
  ListKind in_list_ = ListKind::none;
  Board::List building_;
  bool in_element_ = false, has_a_ = false, has_b_ = false, state_pending_ = false;
  std::string scratch_;
};

std::optional<Board> Board::read(std::string text) {
  // Places are 32-bit offsets; a board is never near that size.
  if (text.size() > UINT32_MAX) return std::nullopt;
  Board board;
  board.text_ = std::move(text);
  if (!BoardChecker(board).check()) return std::nullopt;
  return board;
}

namespace {

// Walks a checked list's elements from `from` to the closing bracket at `end` (only one when `one`),
// handing each member of an element object to `member` and then the element's place to `done`.
template <class Member, class Done>
void walk(const std::string& text, std::size_t from, std::size_t end, bool one, Member&& member,
          Done&& done) {
  if (from >= end) return;
  const char* p = text.data() + from;
  const char* stop = text.data() + end;
  for (;;) {
    p = skip_space(p, stop);
    if (p >= stop) return;
    const ElementPlace place{static_cast<std::uint32_t>(p - text.data())};
    if (*p == '{') {
      p = skip_space(p + 1, stop);
      while (*p != '}') {
        const RawString key = raw_string(p, stop);
        p = skip_space(key.after, stop);
        p = skip_space(p + 1, stop);  // the colon
        p = member(key, p);
        p = skip_space(p, stop);
        if (*p == ',') p = skip_space(p + 1, stop);
      }
      ++p;
    } else {
      p = skip_value(p, stop);
    }
    done(place);
    if (one) return;
    p = skip_space(p, stop);
    if (p < stop && *p == ',') ++p;
  }
}

// A field the watcher reads: its name on the board and the member that holds it.
template <class Fields>
struct FieldRow {
  std::string_view name;
  BoardField Fields::*member;
};

// The fields read from the board, one row each: a field added here (and to its struct) is read.
constexpr FieldRow<AskFields> kAskFields[] = {
    {"id", &AskFields::id},
    {"streamId", &AskFields::stream_id},
    {"title", &AskFields::title},
};
constexpr FieldRow<StreamFields> kStreamFields[] = {
    {"id", &StreamFields::id},       {"name", &StreamFields::name},
    {"state", &StreamFields::state}, {"lastEventAt", &StreamFields::last_event_at},
    {"now", &StreamFields::now},     {"stateReason", &StreamFields::state_reason},
};

// Sets the field named by `key` from the value at p: a string sets it, anything else clears it. Keys with
// escapes are compared as decoded. Returns where the value ends.
template <class Fields, std::size_t N>
const char* take_member(const RawString& key, const char* p, const char* end,
                        const FieldRow<Fields> (&rows)[N], Fields& fields, std::string (&scratch)[N],
                        std::string& key_scratch) {
  const std::string_view name = string_text(key, key_scratch);
  for (std::size_t i = 0; i < N; ++i) {
    if (name != rows[i].name) continue;
    BoardField& field = fields.*rows[i].member;
    if (*p != '"') {
      field.reset();
      return skip_value(p, end);
    }
    const RawString value = raw_string(p, end);
    field = string_text(value, scratch[i]);
    return value.after;
  }
  return skip_value(p, end);
}

// Visits the elements of a checked list as `Fields`, whose members hold the fields the rows name.
template <class Fields, std::size_t N>
void visit_elements(const std::string& text, std::size_t from, std::size_t end, bool one,
                    const FieldRow<Fields> (&rows)[N], const auto& visit) {
  std::string scratch[N], key_scratch;
  Fields fields;
  const char* stop = text.data() + end;
  walk(
      text, from, end, one,
      [&](const RawString& key, const char* p) {
        return take_member(key, p, stop, rows, fields, scratch, key_scratch);
      },
      [&](ElementPlace place) {
        visit(fields, place);
        fields = Fields{};
      });
}

}  // namespace

void Board::visit_asks(std::size_t from, std::size_t end, bool one, void* context,
                       Visitor<AskFields> visit) const {
  visit_elements(text_, from, end, one, kAskFields,
                 [&](const AskFields& fields, ElementPlace place) { visit(context, fields, place); });
}

void Board::visit_streams(std::size_t from, std::size_t end, bool one, void* context,
                          Visitor<StreamFields> visit) const {
  visit_elements(text_, from, end, one, kStreamFields,
                 [&](const StreamFields& fields, ElementPlace place) { visit(context, fields, place); });
}

}  // namespace ombrin
