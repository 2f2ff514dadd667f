#pragma once
// Success-or-message results shared by every subsystem.

#include <expected>
#include <string>
#include <utility>

namespace ombrin {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

[[nodiscard]] inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace ombrin
