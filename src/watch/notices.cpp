#include "watch/notices.h"

namespace ombrin {

Notice ask_notice(std::string_view id, std::string_view stream_name, std::string_view title) {
  return {std::string(id), std::string(stream_name) + " needs you", std::string(title)};
}

Notice finished_notice(std::string_view key, std::string_view name, std::string_view now) {
  return {std::string(key), std::string(name) + " has finished", std::string(now)};
}

Notice stalled_notice(std::string_view key, std::string_view name, std::string_view reason) {
  return {std::string(key), std::string(name) + " has stalled", std::string(reason)};
}

std::string notice_tag(NoticeKind kind, std::uint64_t key_hash) {
  static constexpr const char* kPrefixes[] = {"ask-", "turn-", "stalled-"};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string tag = kPrefixes[static_cast<int>(kind)];
  for (int shift = 60; shift >= 0; shift -= 4) tag += kDigits[(key_hash >> shift) & 0xF];
  return tag;
}

void finished_key(std::string& into, std::string_view id, std::string_view last_event_at) {
  into.assign("turn:").append(id).append(":").append(last_event_at);
}

void stalled_key(std::string& into, std::string_view id) { into.assign("stalled:").append(id); }

}  // namespace ombrin
