#pragma once
// A GTK window holding one page; a thread-safe handle to it.

#include <gtk/gtk.h>

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "platform/gtk/page_release.h"
#include "platform/gtk/page_view.h"
#include "platform/platform.h"

namespace ombrin::gtk {

class GtkPlatform;

class WebWindow final : public Window, public std::enable_shared_from_this<WebWindow> {
 public:
  // Main thread. Builds the window and starts loading its content.
  static Result<std::shared_ptr<WebWindow>> create(GtkPlatform& platform, GtkApplication* application,
                                                   const WindowSettings& settings);
  ~WebWindow() override;

  const std::string& label() const override { return label_; }
  void set_title(const std::string& title) override;
  void show() override;
  void unminimize() override;
  void focus() override;
  void hide() override;
  void evaluate_script(const std::string& script) override;
  Status navigate(const std::string& url) override;
  void announce(const std::string& event) override;

  // Main thread; null once the window is gone, and while its page is released.
  WebKitWebView* view() const { return page_ ? page_->view() : nullptr; }

 private:
  WebWindow(GtkPlatform& platform, const WindowSettings& settings)
      : platform_(platform),
        label_(settings.label),
        size_{settings.width, settings.height},
        minimum_{settings.min_width, settings.min_height} {}
  void fit_to_screen();
  void connect_window_signals();
  // Main thread: runs `task` with this window while it is there.
  void when_alive(std::function<void(WebWindow&)> task);

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_window_hidden(GtkWidget* widget, gpointer self);
  static void on_window_shown(GtkWidget* widget, gpointer self);

  GtkPlatform& platform_;
  std::string label_;
  // As asked for, in logical pixels; the window gets them only as far as the screen has room.
  std::pair<int, int> size_, minimum_;
  GtkWidget* window_ = nullptr;
  std::atomic<bool> alive_{true};
  // Main thread.
  std::unique_ptr<PageView> page_;
  std::shared_ptr<PageRelease> release_;
};

}  // namespace ombrin::gtk
