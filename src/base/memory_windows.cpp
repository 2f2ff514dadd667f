#include "base/memory.h"

namespace ombrin {

// The Windows heap gives large freed blocks back by itself.
void give_back_free_memory() {}

}  // namespace ombrin
