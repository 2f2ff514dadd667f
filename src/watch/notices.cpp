#include "watch/notices.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ombrin {
namespace {

constexpr std::string_view kNoName = "A Stream";
constexpr std::string_view kStalledWithoutReason = "It stopped.";

std::string_view text_or(const std::optional<std::string>& field, std::string_view fallback = {}) {
  return field ? std::string_view(*field) : fallback;
}

bool has_state(const BoardStream& stream, std::string_view state) { return stream.state == state; }

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

}  // namespace

std::vector<Notice> board_notices(const Board& board) {
  // First Stream in board order for each id; a Stream without id answers to the empty text.
  std::unordered_map<std::string_view, const BoardStream*> stream_by_id;
  stream_by_id.reserve(board.streams.size());
  for (const auto& stream : board.streams) stream_by_id.try_emplace(text_or(stream.id), &stream);

  std::vector<Notice> notices;
  std::unordered_set<std::string_view> asked_streams;
  for (const auto& ask : board.asks) {
    auto match = stream_by_id.find(text_or(ask.stream_id));
    const std::string_view name =
        match == stream_by_id.end() ? kNoName : text_or(match->second->name, kNoName);
    notices.push_back(
        {std::string(text_or(ask.id)), join({name, " needs you"}), std::string(text_or(ask.title))});
    if (ask.stream_id) asked_streams.insert(*ask.stream_id);
  }

  for (const auto& stream : board.streams) {
    const std::string_view id = text_or(stream.id);
    const std::string_view name = text_or(stream.name, kNoName);
    if (has_state(stream, "waiting") && !asked_streams.contains(id))
      notices.push_back({join({"turn:", id, ":", text_or(stream.last_event_at)}),
                         join({name, " has finished"}), std::string(text_or(stream.now))});
    if (has_state(stream, "stalled"))
      notices.push_back({join({"stalled:", id}), join({name, " has stalled"}),
                         std::string(text_or(stream.state_reason, kStalledWithoutReason))});
  }
  return notices;
}

bool any_stream_running(const Board& board) {
  for (const auto& stream : board.streams)
    if (has_state(stream, "running")) return true;
  return false;
}

}  // namespace ombrin
