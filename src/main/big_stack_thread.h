/*
 * Runs one function to completion on a fresh POSIX thread whose stack size is set explicitly, then
 * hands back its value. If the attributes, the stack size or the thread cannot be set up, the
 * result is an error carrying the caller's message.
 */
#pragma once
// Runs a function to completion on a thread with a stack of the given size.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <optional>

#include "shell/result.h"

namespace ombrin {

template <class T>
[[nodiscard]] Result<T> run_on_thread_with_stack(std::size_t stack_bytes, std::function<T()> body,
                                                 const char* create_error) {
  // Job lives on the caller's stack and is handed to the thread as a raw pointer. This is sound
  // only because the call joins the thread before returning.
  struct Job {
    std::function<T()> body;
    std::optional<T> result;
  } job{std::move(body), std::nullopt};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return fail(create_error);
  pthread_t thread;
  const bool created =
      pthread_attr_setstacksize(&attr, stack_bytes) == 0 && pthread_create(
                                                                &thread, &attr,
                                                                [](void* raw) -> void* {
                                                                  auto& j = *static_cast<Job*>(raw);
                                                                  j.result.emplace(j.body());
                                                                  return nullptr;
                                                                },
                                                                &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return fail(create_error);
  pthread_join(thread, nullptr);
  // result was filled by the thread before pthread_join returned.
  return std::move(*job.result);
}

}  // namespace ombrin
