#include "base/folders.h"

namespace ombrin {

// Windows keeps no home apart from the environment (USERPROFILE).
std::optional<std::filesystem::path> account_home() { return std::nullopt; }

}  // namespace ombrin
