#pragma once
// The notice keys of the last board, in the order they were met. A board is mostly the board before it in
// the same order, so each key is first compared with the next key of the last board (or a few past it, for
// keys that went away); only a key met out of order is looked up in a hash set, built the first time one
// is. A board like the last one is then checked without a single random memory access.

#include <cstdint>
#include <optional>
#include <vector>

#include "watch/key_set.h"

namespace ombrin {

class SeenKeys {
 public:
  explicit SeenKeys(std::vector<std::uint64_t> keys) : order_(std::move(keys)) {}

  // Whether the last board had the key. Asked in the order of the new board's keys, from the start.
  [[nodiscard]] bool contains(std::uint64_t key);
  [[nodiscard]] std::size_t size() const { return order_.size(); }

 private:
  // How far past the expected key a key that went away is looked for.
  static constexpr std::size_t kLookAhead = 8;
  // How far a key found in the set is looked for to follow the last board from there.
  static constexpr std::size_t kResync = 64;

  std::vector<std::uint64_t> order_;
  std::size_t next_ = 0;
  std::optional<KeySet> index_;
};

}  // namespace ombrin
