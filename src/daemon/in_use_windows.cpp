#include "daemon/in_use.h"

namespace ombrin {

// Windows does not let one process read another's arguments or working folder without debugging rights,
// and it refuses to remove a file a running program has open: no path is known to be in use here.
std::vector<std::filesystem::path> paths_in_use() { return {}; }

}  // namespace ombrin
