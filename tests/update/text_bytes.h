#pragma once
// The install code takes release files as bytes; the tests write them as text.

#include <cstdint>
#include <span>
#include <string_view>

namespace ombrin::testing {

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace ombrin::testing
