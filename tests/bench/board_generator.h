#pragma once
// Builds boards that look like the daemon's: many Streams with the fields the watcher reads and
// the larger ones it skips, and asks for some of them.

#include <cstddef>
#include <string>

namespace ombrin::bench {

// A board of about `bytes` bytes (never less).
[[nodiscard]] std::string generate_board(std::size_t bytes);

}  // namespace ombrin::bench
