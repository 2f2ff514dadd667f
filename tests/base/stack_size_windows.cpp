#include <windows.h>

#include "stack_size.h"

namespace ombrin::testing {

// The reserved range the thread's stack may grow into.
std::size_t current_stack_size() {
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  return static_cast<std::size_t>(high - low);
}

}  // namespace ombrin::testing
