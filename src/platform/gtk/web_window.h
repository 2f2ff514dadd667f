#pragma once
// A GTK window holding one web view; a thread-safe handle to it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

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

  // Main thread; null once the window is gone.
  WebKitWebView* view() const { return view_; }

 private:
  WebWindow(GtkPlatform& platform, std::string label) : platform_(platform), label_(std::move(label)) {}
  void connect_signals();
  void run_script_now(const std::string& script);

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);

  GtkPlatform& platform_;
  std::string label_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> alive_{true};
  // Scripts that arrive before the document has loaded are held and run once it has.
  bool document_ready_ = false;
  std::vector<std::string> held_scripts_;
};

// The page's view of the command bridge, injected into every frame at document start.
[[nodiscard]] const char* bridge_script();

// The custom schemes: the embedded page and the command bridge.
inline constexpr const char* kAssetScheme = "ombrin";
inline constexpr const char* kCommandScheme = "ombrin-ipc";

}  // namespace ombrin::gtk
