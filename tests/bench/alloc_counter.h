#pragma once
// Counts the bytes held through the global operator new, so a benchmark can report the peak
// memory one iteration needed on top of what was held before it.

#include <cstddef>

namespace ombrin::bench {

[[nodiscard]] std::size_t bytes_in_use();
// Starts a new peak at the bytes in use now.
void restart_peak();
[[nodiscard]] std::size_t peak_bytes();

}  // namespace ombrin::bench
