/*
 * Moves a cursor next_ through the last board's keys as the new board asks.
 */
#include "watch/seen_keys.h"

#include <algorithm>

namespace ombrin {

bool SeenKeys::contains(std::uint64_t key) {
  const auto ahead = std::min(order_.size(), next_ + kLookAhead + 1);
  // With next_ at 10, keys 10 to 18 are compared; a hit at 12 moves next_ to 13.
  for (std::size_t at = next_; at < ahead; ++at) {
    if (order_[at] != key) continue;
    next_ = at + 1;
    return true;
  }
  // The set holds every key of the last board and is built at most once per SeenKeys.
  if (!index_) {
    index_.emplace(order_.size());
    for (const std::uint64_t seen : order_) index_->insert(seen);
  }
  if (!index_->contains(key)) return false;
  // Moved from further on: follow the last board from there when it is near.
  const auto near = std::min(order_.size(), next_ + kResync);
  const auto found = std::find(order_.begin() + static_cast<std::ptrdiff_t>(ahead),
                               order_.begin() + static_cast<std::ptrdiff_t>(near), key);
  // A key found more than kResync keys ahead still counts as seen, but the cursor stays where it
  // was.
  if (found != order_.begin() + static_cast<std::ptrdiff_t>(near))
    next_ = static_cast<std::size_t>(found - order_.begin()) + 1;
  return true;
}

}  // namespace ombrin
