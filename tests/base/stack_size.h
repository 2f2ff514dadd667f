#pragma once
// The size of the calling thread's stack, as the system reports it (stack_size_posix.cpp,
// stack_size_windows.cpp); 0 when it does not.

#include <cstddef>

namespace ombrin::testing {

[[nodiscard]] std::size_t current_stack_size();

}  // namespace ombrin::testing
