#pragma once
// What a board has to tell the user: one Notice per ask and per finished or stalled Stream, as data; the
// application words it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ombrin {

enum class NoticeKind { ask, finished, stalled };

struct Notice {
  NoticeKind kind = NoticeKind::ask;
  std::string key;  // identity for announcing each notice once
  // The Stream's name: of the Stream itself, or of the first Stream whose id the ask names. None when the
  // Stream has none or, for an ask, no such Stream is on the board.
  std::optional<std::string> stream_name;
  // The ask's title, the Stream's time of finishing, or why it stalled (none when the board says nothing).
  std::optional<std::string> detail;
  // Stands for the key for the rest of the run, at a fixed length: the notice shown for it is replaced or
  // withdrawn by this tag.
  std::string tag;
  bool operator==(const Notice&) const = default;
};

// What a notice's tag says: its kind and the hash of its key.
[[nodiscard]] std::string notice_tag(NoticeKind kind, std::uint64_t key_hash);

// The keys of the Stream notices: "turn:" + id + ":" + lastEventAt, and "stalled:" + id.
void finished_key(std::string& into, std::string_view id, std::string_view last_event_at);
void stalled_key(std::string& into, std::string_view id);

}  // namespace ombrin
