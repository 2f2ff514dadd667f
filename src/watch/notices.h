#pragma once
// What a board has to tell the user: one Notice per ask and per finished or stalled Stream.

#include <cstdint>
#include <string>
#include <string_view>

namespace ombrin {

struct Notice {
  std::string key;  // identity for announcing each notice once
  std::string title;
  std::string body;
  // Stands for the key for the rest of the run, at a fixed length: the notice shown for it is replaced or
  // withdrawn by this tag.
  std::string tag;
  bool operator==(const Notice&) const = default;
};

// The name in a notice's title for a Stream without one, or an ask whose Stream is not on the board.
inline constexpr std::string_view kNoName = "A Stream";

[[nodiscard]] Notice ask_notice(std::string_view id, std::string_view stream_name, std::string_view title);
[[nodiscard]] Notice finished_notice(std::string_view key, std::string_view name, std::string_view now);
[[nodiscard]] Notice stalled_notice(std::string_view key, std::string_view name, std::string_view reason);

// What a notice's tag says: its kind and the hash of its key.
enum class NoticeKind { ask, finished, stalled };
[[nodiscard]] std::string notice_tag(NoticeKind kind, std::uint64_t key_hash);

// The keys of the Stream notices: "turn:" + id + ":" + lastEventAt, and "stalled:" + id.
void finished_key(std::string& into, std::string_view id, std::string_view last_event_at);
void stalled_key(std::string& into, std::string_view id);

}  // namespace ombrin
