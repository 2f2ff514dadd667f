#pragma once
// A GTK window holding one web view; a thread-safe handle to it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/handles.h"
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
  WebKitWebView* view() const { return view_; }

 private:
  WebWindow(GtkPlatform& platform, const WindowSettings& settings)
      : platform_(platform),
        label_(settings.label),
        size_{settings.width, settings.height},
        minimum_{settings.min_width, settings.min_height},
        release_after_(settings.release_after) {}
  void fit_to_screen();
  Status make_view();
  void connect_window_signals();
  void run_script_now(const std::string& script);
  void cancel_release();
  void try_release();
  void on_edits_answer(bool edited);
  void release();
  void bring_back();

  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_window_hidden(GtkWidget* widget, gpointer self);
  static void on_window_shown(GtkWidget* widget, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  void tell_trouble(const PageTrouble& trouble);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static void on_page_close(WebKitWebView* view, gpointer self);

  GtkPlatform& platform_;
  std::string label_;
  // As asked for, in logical pixels; the window gets them only as far as the screen has room.
  std::pair<int, int> size_, minimum_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> alive_{true};
  // Scripts that arrive before the document has loaded are held and run once it has.
  bool document_ready_ = false;
  std::vector<std::string> held_scripts_;

  // Main thread. The page's own web context: with it go its web and network processes.
  GObjectPtr<WebKitWebContext> context_;
  // Main thread: what a released page comes back with.
  GObjectPtr<WebKitUserContentManager> content_;
  std::optional<GdkRGBA> background_;
  std::string address_;
  std::optional<std::string> last_script_;
  // Releasing while hidden: the delay, its timer, and the attempt under way (bumped to forget one).
  std::chrono::milliseconds release_after_;
  guint release_timer_ = 0;
  unsigned attempt_ = 0;
  bool releasing_ = false;
  // When the process behind the page last ended on its own.
  std::optional<std::chrono::steady_clock::time_point> last_page_end_;
};

// The page's view of the command bridge, injected into every frame at document start.
[[nodiscard]] const char* bridge_script();

// The custom schemes: the embedded page and the command bridge.
inline constexpr const char* kAssetScheme = "ombrin";
inline constexpr const char* kCommandScheme = "ombrin-ipc";

}  // namespace ombrin::gtk
