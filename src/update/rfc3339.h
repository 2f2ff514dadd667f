#pragma once
// Checks RFC 3339 date-times ("2024-05-01T12:30:00Z", "2024-05-01T12:30:00.5+02:00").

#include <string_view>

#include "base/result.h"

namespace ombrin {

// Fails with a short text naming the first fault; "T"/"Z" may be lower case, as the RFC allows.
[[nodiscard]] Status check_rfc3339(std::string_view text);

}  // namespace ombrin
