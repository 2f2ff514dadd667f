#pragma once
// Starting threads: detached workers that report instead of throwing, and a run on a big stack.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"

namespace ombrin {

// Starts `body` on a new detached thread. Fails, instead of throwing, when no thread can be started.
// An exception that escapes the body ends that thread alone, with one line on standard error.
[[nodiscard]] Status start_thread(const std::string& name, std::function<void()> body);

// The collaborator form, for objects that start threads.
using ThreadStarter = std::function<Status(std::string name, std::function<void()> body)>;

// Waits the given time, for loops that wait between rounds; answers false when the loop must end instead.
using Pause = std::function<bool(std::chrono::milliseconds)>;

// Runs `body` to completion on a thread with a stack of `stack_bytes`; fails with `create_error` when
// that thread cannot be made.
[[nodiscard]] Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& body,
                                    const std::string& create_error);

}  // namespace ombrin
