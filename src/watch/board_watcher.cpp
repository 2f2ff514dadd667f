#include "watch/board_watcher.h"

#include <array>

#include "base/memory.h"

namespace ombrin {
namespace {

// A board this large leaves freed memory behind that is worth giving back.
constexpr std::size_t kLargeBoardBytes = std::size_t{1} << 20;

// Notices told in full on one board: a few, or one more when the number would stand for only one.
constexpr std::size_t kMostInFull = kNoticeBurst + 1;

// What a new notice is about; the notice itself is made only for the few that are told in full.
struct Told {
  enum class Kind : std::uint32_t { nothing, ask, finished, stalled } kind;
  ElementPlace at;
  std::uint64_t key = 0;
};

NoticeKind kind_of(Told::Kind kind) {
  return kind == Told::Kind::ask        ? NoticeKind::ask
         : kind == Told::Kind::finished ? NoticeKind::finished
                                        : NoticeKind::stalled;
}

// ---- The attention rules: what on a board is worth telling. Each is told once, by its key.
// 1. Every open ask, known by its id.
// 2. A Stream that waits has finished a turn, known by its id and the time of its last event; unless an
//    open ask names it, since the ask tells it.
// 3. A Stream that stalled, known by its id.
// Notices are told in board order: asks first, then Streams.

// What a Stream's state tells, if anything.
std::optional<Told::Kind> told_for_state(BoardField state) {
  if (state == "waiting") return Told::Kind::finished;
  if (state == "stalled") return Told::Kind::stalled;
  return std::nullopt;
}

// Whether a Stream's notice is left to an open ask that names the Stream.
bool told_through_its_ask(Told::Kind kind, bool named_by_an_ask) {
  return kind == Told::Kind::finished && named_by_an_ask;
}

// The key a Stream's notice is known by.
void stream_key(std::string& into, Told::Kind kind, const StreamFields& stream) {
  if (kind == Told::Kind::finished)
    finished_key(into, stream.id.value_or(""), stream.last_event_at.value_or(""));
  else
    stalled_key(into, stream.id.value_or(""));
}

// Checks for a run of elements, made together: each element's slot is prefetched as it is added and
// looked at once the run is full, so that on a large board the waits for memory overlap instead of queueing.
template <class Item, class Prefetch, class Use>
class Batched {
 public:
  Batched(Prefetch prefetch, Use use) : prefetch_(std::move(prefetch)), use_(std::move(use)) {}
  void add(const Item& item) {
    prefetch_(item);
    items_[count_++] = item;
    if (count_ == items_.size()) flush();
  }
  void flush() {
    for (std::size_t i = 0; i < count_; ++i) use_(items_[i]);
    count_ = 0;
  }

 private:
  std::array<Item, 16> items_{};
  std::size_t count_ = 0;
  Prefetch prefetch_;
  Use use_;
};
template <class Item, class Prefetch, class Use>
Batched<Item, Prefetch, Use> batched(Prefetch prefetch, Use use) {
  return {std::move(prefetch), std::move(use)};
}

// The keys of one board in order, and which of them are new: the first few kept to be told in full, the
// rest only counted.
class NewNotices {
 public:
  // `expected`: the elements with a key of their own; the others share one.
  NewNotices(std::optional<SeenKeys>& seen, std::size_t expected) : seen_(seen) { keys_.reserve(expected); }

  void offer(std::uint64_t key, Told told) {
    // A run of elements with one key (elements without id) is kept once and answers as its first did.
    if (keys_.empty() || keys_.back() != key) {
      keys_.push_back(key);
      last_is_new_ = seen_ && !seen_->contains(key);
    }
    // Each notice is compared with the previous board only, so two new notices sharing a key both count.
    if (!last_is_new_) return;
    told.key = key;
    if (told_.size() < kMostInFull) {
      told_.push_back(told);
      return;
    }
    ++more_;
    if (summarised_.size() < ToldKeys::kMostTold) summarised_.push_back(key);
  }
  // Once the board is through: a number stands for two or more notices, so the last told in full joins it.
  void settle() {
    if (more_ == 0) return;
    summarised_.insert(summarised_.begin(), told_.back().key);
    told_.pop_back();
    ++more_;
  }
  [[nodiscard]] const std::vector<Told>& told() const { return told_; }
  [[nodiscard]] std::size_t more() const { return more_; }
  // The keys the number stands for, as many as are kept; all of them when it is complete.
  [[nodiscard]] const std::vector<std::uint64_t>& summarised() const { return summarised_; }
  [[nodiscard]] const std::vector<std::uint64_t>& keys() const { return keys_; }
  [[nodiscard]] std::vector<std::uint64_t> take_keys() { return std::move(keys_); }

 private:
  std::optional<SeenKeys>& seen_;
  std::vector<std::uint64_t> keys_;
  bool last_is_new_ = false;
  std::vector<Told> told_;
  std::size_t more_ = 0;
  std::vector<std::uint64_t> summarised_;
};

// The notices told in full, made from their elements. An ask is told with the name of the first Stream
// that has its streamId (an ask without one matches a Stream without id).
template <class Hash>
std::vector<Notice> make_notices(const Board& board, const std::vector<Told>& told, const Hash& hash) {
  std::array<std::optional<ElementPlace>, kMostInFull> named_by{};
  std::array<std::uint64_t, kMostInFull> wanted{};
  bool any_ask = false;
  for (std::size_t i = 0; i < told.size(); ++i) {
    if (told[i].kind != Told::Kind::ask) continue;
    board.ask_at(told[i].at, [&](const AskFields& ask, ElementPlace) { wanted[i] = hash(ask.stream_id); });
    any_ask = true;
  }
  if (any_ask)
    board.for_each_stream([&](const StreamFields& stream, ElementPlace at) {
      const std::uint64_t id = hash(stream.id);
      for (std::size_t i = 0; i < told.size(); ++i)
        if (told[i].kind == Told::Kind::ask && !named_by[i] && wanted[i] == id) named_by[i] = at;
    });

  std::vector<Notice> notices;
  for (std::size_t i = 0; i < told.size(); ++i) {
    if (told[i].kind == Told::Kind::ask) {
      board.ask_at(told[i].at, [&](const AskFields& ask, ElementPlace) {
        Notice& notice = notices.emplace_back(Notice{.kind = NoticeKind::ask,
                                                     .key = std::string(ask.id.value_or("")),
                                                     .detail = std::string(ask.title.value_or(""))});
        if (named_by[i])
          board.stream_at(*named_by[i], [&](const StreamFields& stream, ElementPlace) {
            if (stream.name) notice.stream_name = std::string(*stream.name);
          });
      });
      continue;
    }
    board.stream_at(told[i].at, [&](const StreamFields& stream, ElementPlace) {
      Notice& notice = notices.emplace_back(Notice{.kind = kind_of(told[i].kind)});
      stream_key(notice.key, told[i].kind, stream);
      if (stream.name) notice.stream_name = std::string(*stream.name);
      if (notice.kind == NoticeKind::finished)
        notice.detail = std::string(stream.now.value_or(""));
      else if (stream.state_reason)
        notice.detail = std::string(*stream.state_reason);
    });
  }
  for (std::size_t i = 0; i < notices.size(); ++i) notices[i].tag = notice_tag(notices[i].kind, told[i].key);
  return notices;
}

}  // namespace

BoardWatcher::BoardWatcher(BoardSource source, Pause pause, std::chrono::milliseconds interval)
    : source_(std::move(source)), pause_(std::move(pause)), interval_(interval), seed_(random_seed()) {}

void BoardWatcher::run(const std::function<void(const BoardReport&)>& report) {
  // The pause comes first: the first request goes out one interval after the daemon was found up.
  while (pause_(interval_)) {
    if (auto board_report = poll()) report(*board_report);
  }
}

std::optional<BoardReport> BoardWatcher::poll() {
  std::optional<BoardReport> report;
  std::size_t bytes = 0;
  {
    const std::optional<Board> board = source_();
    if (!board) return std::nullopt;
    bytes = board->text().size();
    report = apply(*board);
  }
  if (bytes >= kLargeBoardBytes) give_back_free_memory();
  return report;
}

BoardReport BoardWatcher::apply(const Board& board) {
  BoardReport report;
  report.open_asks = board.ask_count();
  // An absent field counts as an empty text.
  const std::uint64_t empty = key_hash("", seed_);
  const auto hash = [&](BoardField text) { return text ? key_hash(*text, seed_) : empty; };

  NewNotices fresh(seen_, board.asks_with_id() + board.streams_to_tell() + 1);
  // The Streams that asks name (rule 2), needed only when some Stream may be waiting.
  const bool any_to_tell = board.streams_to_tell() > 0;
  KeySet asked(any_to_tell ? board.asks_with_stream_id() : 0);
  board.for_each_ask([&](const AskFields& ask, ElementPlace at) {
    fresh.offer(hash(ask.id), {Told::Kind::ask, at});
    if (any_to_tell && ask.stream_id) asked.insert(hash(ask.stream_id));
  });

  struct StreamItem {
    std::uint64_t id, key;
    ElementPlace at;
    Told::Kind tell;
  };
  auto to_tell = batched<StreamItem>([&](const StreamItem& stream) { asked.prefetch(stream.id); },
                                     [&](const StreamItem& stream) {
                                       if (!told_through_its_ask(stream.tell, asked.contains(stream.id)))
                                         fresh.offer(stream.key, {stream.tell, stream.at});
                                     });
  std::string key_text;
  board.for_each_stream([&](const StreamFields& stream, ElementPlace at) {
    report.any_stream_running |= stream.state == "running";
    if (const auto tell = told_for_state(stream.state)) {
      stream_key(key_text, *tell, stream);
      to_tell.add({hash(stream.id), key_hash(key_text, seed_), at, *tell});
    }
  });
  to_tell.flush();
  fresh.settle();

  report.new_notices = make_notices(board, fresh.told(), hash);
  report.more_new_notices = fresh.more();
  if (!told_.empty()) report.gone_tags = told_.gone(fresh.keys(), kMoreNoticesTag);
  for (std::size_t i = 0; i < report.new_notices.size(); ++i)
    told_.told(fresh.told()[i].key, report.new_notices[i].tag);
  if (fresh.more() > 0) told_.summarised(fresh.summarised(), fresh.summarised().size() == fresh.more());
  seen_.emplace(fresh.take_keys());
  return report;
}

}  // namespace ombrin
