/*
 * Builds a notice's tag from a prefix for its kind and sixteen hex digits of its key hash.
 */
#include "watch/notices.h"

namespace ombrin {

std::string notice_tag(NoticeKind kind, std::uint64_t key_hash) {
  static constexpr const char* kPrefixes[] = {"ask-", "turn-", "stalled-"};
  static constexpr char kDigits[] = "0123456789abcdef";
  // The prefixes follow the enum's order: ask, finished, stalled.
  std::string tag = kPrefixes[static_cast<int>(kind)];
  for (int shift = 60; shift >= 0; shift -= 4) tag += kDigits[(key_hash >> shift) & 0xF];
  return tag;
}

void finished_key(std::string& into, std::string_view id, std::string_view last_event_at) {
  into.assign("turn:").append(id).append(":").append(last_event_at);
}

void stalled_key(std::string& into, std::string_view id) { into.assign("stalled:").append(id); }

}  // namespace ombrin
