/*
 * Keeps the hashes of told notices, with their tags, the order they were told in and whether the
 * last summary covers them. When the count passes kMostTold, the oldest is dropped. A bit filter
 * over the keys lets gone skip most board keys without a map lookup.
 */
#include "watch/told_keys.h"

#include <algorithm>

namespace ombrin {

void ToldKeys::add(std::uint64_t key, std::string tag, bool in_summary) {
  Entry& entry = entries_[key];
  // An empty tag keeps the tag an entry already has, so adding a told key to a summary does not
  // lose its own notice.
  if (!tag.empty()) entry.tag = std::move(tag);
  if (in_summary && !entry.in_summary) {
    entry.in_summary = true;
    ++summary_keys_;
  }
  entry.order = ++next_order_;
  filter_.set(bit(key));
  if (entries_.size() > kMostTold) forget_oldest();
}

void ToldKeys::forget_oldest() {
  const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
    return a.second.order < b.second.order;
  });
  // Once a summarised key is lost here, the summary is no longer complete, and gone will not
  // report the summary tag.
  if (oldest->second.in_summary) {
    summary_complete_ = false;
    --summary_keys_;
  }
  entries_.erase(oldest);
}

void ToldKeys::told(std::uint64_t key, std::string tag) { add(key, std::move(tag), false); }

void ToldKeys::summarised(std::span<const std::uint64_t> keys, bool complete) {
  // The last summary is replaced: its keys are left only where a notice of their own shows them.
  std::erase_if(entries_, [](const auto& entry) { return entry.second.tag.empty(); });
  for (auto& [key, entry] : entries_) entry.in_summary = false;
  summary_keys_ = 0;
  summary_ = true;
  summary_complete_ = complete;
  for (const std::uint64_t key : keys) add(key, "", true);
  rebuild_filter();
}

void ToldKeys::rebuild_filter() {
  filter_.reset();
  for (const auto& [key, entry] : entries_) filter_.set(bit(key));
}

std::vector<std::string> ToldKeys::gone(const std::vector<std::uint64_t>& board_keys,
                                        const std::string& summary_tag) {
  std::vector<std::string> tags;
  if (empty()) return tags;
  std::vector<std::pair<std::uint64_t, std::string>> told_gone;  // in the order they were told
  for (auto& [key, entry] : entries_) entry.present = false;
  for (const std::uint64_t key : board_keys) {
    // A clear bit proves the key has no entry; a set bit may be shared, so the map decides.
    if (!filter_.test(bit(key))) continue;
    if (const auto found = entries_.find(key); found != entries_.end()) found->second.present = true;
  }
  bool forgot = false;
  for (auto at = entries_.begin(); at != entries_.end();) {
    if (at->second.present) {
      ++at;
      continue;
    }
    if (!at->second.tag.empty()) told_gone.emplace_back(at->second.order, std::move(at->second.tag));
    if (at->second.in_summary) --summary_keys_;
    at = entries_.erase(at);
    forgot = true;
  }
  // Pairs sort by their order, which puts the tags back in the order they were told.
  std::sort(told_gone.begin(), told_gone.end());
  for (auto& [order, tag] : told_gone) tags.push_back(std::move(tag));
  // The summary tag is given at most once, since summary_ is cleared whether or not it was
  // complete.
  if (summary_ && summary_keys_ == 0) {
    if (summary_complete_) tags.push_back(summary_tag);
    summary_ = false;
  }
  if (forgot) rebuild_filter();
  return tags;
}

}  // namespace ombrin
