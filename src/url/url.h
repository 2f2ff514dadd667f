#pragma once
// A parser for addresses following the URL Standard (placeholder API; the full module replaces this file).

#include <string>
#include <string_view>

#include "shell/result.h"

namespace ombrin::url {

class Url {
 public:
  [[nodiscard]] std::string href() const;
};

// Parses input against an optional base; fails with a text naming why.
[[nodiscard]] Result<Url> parse(std::string_view input, const Url* base = nullptr);

}  // namespace ombrin::url
