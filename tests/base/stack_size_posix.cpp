/*
 * Asks pthreads for the calling thread's attributes and reads the stack size from them; returns 0
 * when that query fails.
 */
#include <pthread.h>

#include "stack_size.h"

namespace ombrin::testing {

std::size_t current_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t stack = 0;
  pthread_attr_getstacksize(&attr, &stack);
  pthread_attr_destroy(&attr);
  return stack;
}

}  // namespace ombrin::testing
