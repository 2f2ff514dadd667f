#include "base/memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ombrin {

void give_back_free_memory() {
#if defined(__GLIBC__)
  // glibc keeps freed heap memory for later unless asked to return it.
  (void)malloc_trim(0);
#endif
}

}  // namespace ombrin
