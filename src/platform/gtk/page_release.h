#pragma once
// Letting a hidden window's page go: hidden a while, the page is released (its web view and processes), and
// shown again it comes back at its address. A page with what the user typed, or one whose beforeunload
// handler objects, is kept.

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>

#include "platform/gtk/page_view.h"

namespace ombrin::gtk {

class PageRelease : public std::enable_shared_from_this<PageRelease> {
 public:
  // Main thread, as every member. `visible` tells whether the window is on screen now. Zero `after`: never.
  static std::shared_ptr<PageRelease> start(PageView& page, std::chrono::milliseconds after,
                                            std::function<bool()> visible);
  ~PageRelease();
  PageRelease(const PageRelease&) = delete;
  PageRelease& operator=(const PageRelease&) = delete;

  void window_hidden();
  void window_shown();
  // Stops for good: the window goes.
  void stop();
  // The page's dialog: answered when it is a beforeunload asking to stay during a release.
  [[nodiscard]] bool on_dialog(WebKitScriptDialog* dialog);
  // The page agreed to close: during a release, it goes.
  void on_closed();

 private:
  PageRelease(PageView& page, std::chrono::milliseconds after, std::function<bool()> visible)
      : page_(page), after_(after), visible_(std::move(visible)) {}
  void cancel();
  void try_release();
  void on_edits_answer(bool edited);

  PageView& page_;
  std::chrono::milliseconds after_;
  std::function<bool()> visible_;
  guint timer_ = 0;
  // The attempt under way, bumped to forget one whose answer comes later.
  unsigned attempt_ = 0;
  bool releasing_ = false;
};

}  // namespace ombrin::gtk
