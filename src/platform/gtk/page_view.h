#pragma once
// The page a window shows: its web view and the web context that runs it (with its web and network
// processes), the address it shows and the scripts meant for its document. The view can be let go to free
// what it holds and brought back at the same address; a page whose process dies is loaded again.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/gtk/glib_handles.h"
#include "platform/gtk/script_queue.h"
#include "platform/platform.h"

namespace ombrin::gtk {

class GtkPlatform;

class PageView {
 public:
  // What happens in the page that its window decides on.
  struct Events {
    std::function<void(const PageTrouble&)> trouble;
    // A dialog the page opens; true when it was answered.
    std::function<bool(WebKitScriptDialog*)> dialog;
    // The page asked to close (after its beforeunload handlers let it).
    std::function<void()> closed;
  };

  // Main thread, as every member. The view goes into `container` once made.
  PageView(GtkPlatform& platform, GtkContainer* container, const std::string& label,
           std::optional<GdkRGBA> background, Events events);
  ~PageView();
  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;

  // A script run at the start of every document of every frame, in `world` (the page's own when null);
  // added before open().
  void add_user_script(const char* source, const char* world);
  // Makes the view and loads the address in it.
  [[nodiscard]] Status open(const std::string& address);
  // Loads another address; a released page comes back with it.
  void navigate(const std::string& address);
  void evaluate(const std::string& script);
  // Runs the script only in a document that has loaded; nothing otherwise.
  void run_if_ready(const std::string& script);

  // Lets the view go, its processes with it; the address and the last script stay for bring_back().
  void release();
  [[nodiscard]] Status bring_back();
  [[nodiscard]] bool released() const { return view_ == nullptr; }
  // The window's widgets are gone: so is the view.
  void forget_view() { view_ = nullptr; }

  // Null while released.
  [[nodiscard]] WebKitWebView* view() const { return view_; }

 private:
  Status make_view();
  void run_now(const std::string& script);

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri, GError* error,
                                 gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  static gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self);
  static void on_close(WebKitWebView* view, gpointer self);

  GtkPlatform& platform_;
  GtkContainer* container_;
  std::string label_;
  std::optional<GdkRGBA> background_;
  Events events_;
  // The page's own web context: with it go its web and network processes.
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;
  std::string address_;
  ScriptQueue scripts_;
  // When the process behind the page last ended on its own.
  std::optional<std::chrono::steady_clock::time_point> last_page_end_;
};

// The page's view of the command bridge, injected into every frame at document start.
[[nodiscard]] const char* bridge_script();

// The custom schemes: the embedded page and the command bridge.
inline constexpr const char* kAssetScheme = "ombrin";
inline constexpr const char* kCommandScheme = "ombrin-ipc";

}  // namespace ombrin::gtk
