#pragma once
// The one page compiled into the executable, stored brotli-compressed: the window shows it until the
// daemon's page opens, and whenever that page cannot be shown.

#include <string>

#include "base/result.h"

namespace ombrin {

// The page, decompressed; fails when the stored bytes do not decompress.
[[nodiscard]] Result<std::string> decompress_local_page();

}  // namespace ombrin
