#pragma once
// A process-wide value set at most once; later attempts are ignored.

#include <atomic>
#include <mutex>
#include <optional>

namespace ombrin {

template <class T>
class OnceCell {
 public:
  // Answers whether this call set the value.
  bool set(T value) {
    bool stored = false;
    std::call_once(once_, [&] {
      value_.emplace(std::move(value));
      ready_.store(true, std::memory_order_release);
      stored = true;
    });
    return stored;
  }

  // Null until set; never blocks.
  [[nodiscard]] const T* get() const { return ready_.load(std::memory_order_acquire) ? &*value_ : nullptr; }

 private:
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  std::optional<T> value_;
};

}  // namespace ombrin
