#pragma once
// The host parser: domains, IPv4 and IPv6 addresses, and the opaque hosts of non-special schemes.

#include <string>
#include <string_view>

#include "base/result.h"

namespace ombrin::url::detail {

// Parses a non-empty host given as UTF-8 and returns its serialisation (IPv6 in brackets).
// is_opaque is true for the hosts of non-special schemes.
[[nodiscard]] Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace ombrin::url::detail
