#pragma once
// The application handle: the platform plus state managed by type.

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

#include "shell/platform.h"

namespace ombrin {

class App {
 public:
  explicit App(Platform& platform) : platform_(platform) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  [[nodiscard]] Platform& platform() const { return platform_; }

  // Registers a value by its type; a second registration of a type has no effect.
  template <class T>
  bool manage(T value) {
    std::lock_guard guard(lock_);
    auto [it, inserted] = states_.try_emplace(typeid(T));
    if (inserted) it->second = std::make_shared<T>(std::move(value));
    return inserted;
  }

  // Like manage(), building the value in place: for types that cannot move, such as those holding a lock.
  template <class T, class... Args>
  bool emplace(Args&&... args) {
    std::lock_guard guard(lock_);
    auto [it, inserted] = states_.try_emplace(typeid(T));
    if (inserted) it->second = std::make_shared<T>(std::forward<Args>(args)...);
    return inserted;
  }

  // The registered value, or null; the pointer stays valid for the App's life.
  template <class T>
  [[nodiscard]] T* state() const {
    std::lock_guard guard(lock_);
    auto it = states_.find(typeid(T));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  Platform& platform_;
  mutable std::mutex lock_;
  std::map<std::type_index, std::shared_ptr<void>> states_;
};

// Closing the main window hides it instead (true exactly when a tray exists).
struct HideToTray {
  bool value = false;
};

}  // namespace ombrin
