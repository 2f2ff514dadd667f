#pragma once
// A menu item that remembers the enabled state last asked of it.

#include <atomic>

#include "platform/platform.h"

namespace ombrin {

// Tray hosts may still deliver a click on an item they show disabled; the menu handler asks
// this wrapper instead of trusting every click.
class TrackedMenuItem final : public MenuItem {
 public:
  explicit TrackedMenuItem(MenuItemHandle inner) : inner_(std::move(inner)) {}

  const std::string& id() const override { return inner_->id(); }
  void set_text(const std::string& text) override { inner_->set_text(text); }
  void set_enabled(bool enabled) override {
    enabled_.store(enabled);
    inner_->set_enabled(enabled);
  }
  void set_checked(bool checked) override { inner_->set_checked(checked); }

  // Items are created enabled.
  [[nodiscard]] bool enabled() const { return enabled_.load(); }

 private:
  MenuItemHandle inner_;
  std::atomic<bool> enabled_{true};
};

}  // namespace ombrin
