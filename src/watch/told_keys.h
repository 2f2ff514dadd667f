#pragma once
// The notices told on earlier boards that may still be on screen, by key, so the watcher can say which of
// them have left the board: an answered ask, a Stream no longer in the state it was told for. Also the keys a
// burst's summary stood for, so the summary goes once none of them is left. Bounded: beyond kMostTold the
// oldest are forgotten, and their notices simply stay.

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace ombrin {

class ToldKeys {
 public:
  static constexpr std::size_t kMostTold = 512;

  // A notice told in full, with its tag.
  void told(std::uint64_t key, std::string tag);
  // A new summary, standing for `keys`; `complete` when it stands for no others. It replaces the last one,
  // whose keys no notice shows any more.
  void summarised(std::span<const std::uint64_t> keys, bool complete);
  // Given every key of the new board: the tags of the told notices whose key it lacks, then `summary_tag`
  // when none the summary stood for is left (and it stood for no key forgotten since). They are forgotten.
  [[nodiscard]] std::vector<std::string> gone(const std::vector<std::uint64_t>& board_keys,
                                              const std::string& summary_tag);
  [[nodiscard]] bool empty() const { return entries_.empty() && !summary_; }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::string tag;  // empty for a key only the summary stands for
    bool in_summary = false;
    std::uint64_t order = 0;
    bool present = false;
  };
  void add(std::uint64_t key, std::string tag, bool in_summary);
  void forget_oldest();
  void rebuild_filter();
  [[nodiscard]] static std::size_t bit(std::uint64_t key) { return key >> (64 - kFilterBits); }

  // A board of a million keys is checked mostly against this bitmap alone, which fits in the first-level
  // cache; only its hits are looked up.
  static constexpr int kFilterBits = 15;
  std::bitset<std::size_t{1} << kFilterBits> filter_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::uint64_t next_order_ = 0;
  // A summary is shown; `summary_complete_` while every key it stands for is still tracked.
  bool summary_ = false;
  bool summary_complete_ = false;
  std::size_t summary_keys_ = 0;
};

}  // namespace ombrin
