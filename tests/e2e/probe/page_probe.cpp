#include "page_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/gtk/glib_handles.h"
#include "platform/gtk/web_window.h"

namespace ombrin::testing {
namespace {

constexpr const char* kProbeScript = R"js(JSON.stringify({
  url: location.href,
  title: document.title,
  why: document.getElementById('why') ? document.getElementById('why').textContent : null,
  text: document.body ? document.body.innerText : '',
  visibility: document.visibilityState,
  released: false
}))js";

// What the probe writes while the window's page is released: there is no document to ask.
constexpr const char* kReleasedText =
    R"({"url": "", "title": "", "why": null, "text": "", "visibility": "hidden", "released": true})";

constexpr guint kProbeEveryMs = 250;

// Owner-only, and renamed into place, so a reader never sees half of it.
void write_atomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (written) std::filesystem::rename(temporary, path);
}

void on_probed(GObject* source, GAsyncResult* result, gpointer raw) {
  std::unique_ptr<std::string> path(static_cast<std::string*>(raw));
  GErrorOut error;
  auto value = GObjectPtr<JSCValue>::adopt(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  if (!value) return;
  GCharPtr text(jsc_value_to_string(value.get()));
  if (text) write_atomically(*path, text.get());
}

const char* target_file() {
  const char* target = std::getenv("OMBRIN_PAGE_TEXT_FILE");
  return target && *target ? target : nullptr;
}

void probe(WebKitWebView* view) {
  const char* target = target_file();
  if (!target) return;
  webkit_web_view_evaluate_javascript(view, kProbeScript, -1, nullptr, nullptr, nullptr, on_probed,
                                      new std::string(target));
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) probe(view);
}

// A window's view goes while its page is released and a new one comes with the page: each is probed.
void follow(WebKitWebView* view) {
  if (g_object_get_data(G_OBJECT(view), "ombrin-probed")) return;
  g_object_set_data(G_OBJECT(view), "ombrin-probed", GINT_TO_POINTER(1));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

gboolean on_tick(gpointer raw) {
  auto window = static_cast<std::weak_ptr<gtk::WebWindow>*>(raw)->lock();
  if (!window) return G_SOURCE_REMOVE;
  WebKitWebView* view = window->view();
  if (!view) {
    if (const char* target = target_file()) write_atomically(target, kReleasedText);
    return G_SOURCE_CONTINUE;
  }
  follow(view);
  if (!webkit_web_view_is_loading(view)) probe(view);
  return G_SOURCE_CONTINUE;
}

void forget(gpointer raw) { delete static_cast<std::weak_ptr<gtk::WebWindow>*>(raw); }

}  // namespace

Result<WindowHandle> ProbingPlatform::create_window(const WindowSettings& settings) {
  // Tests wait a moment, not minutes, for a hidden window to let its page go.
  WindowSettings probed = settings;
  if (const char* release_after = std::getenv("OMBRIN_RELEASE_AFTER_MS"); release_after && *release_after)
    probed.release_after = std::chrono::milliseconds(std::strtoll(release_after, nullptr, 10));
  auto window = GtkPlatform::create_window(probed);
  if (!window) return window;
  if (auto web = std::dynamic_pointer_cast<gtk::WebWindow>(*window)) {
    follow(web->view());
    g_timeout_add_full(G_PRIORITY_DEFAULT, kProbeEveryMs, on_tick, new std::weak_ptr<gtk::WebWindow>(web),
                       forget);
  }
  return window;
}

}  // namespace ombrin::testing
