/*
 * Builds and runs a window's page. Each open or bring_back makes a new web context and web view
 * over one shared user content manager, so scripts added once (the bridge first, from the
 * constructor) reach every view made later. navigate, release, bring_back and the load signals
 * keep the ScriptQueue told where the document stands, and finished loads let queued scripts run
 * through run_now. The engine's signals reach static handlers with this object as data, which pass
 * trouble, dialogs and close requests to the Events callbacks inside guarded.
 */
#include "platform/gtk/page_view.h"

#include "base/memory.h"
#include "base/text.h"
#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/main_context.h"

namespace ombrin::gtk {
namespace {

constexpr const char* kBridgeScript = R"js((() => {
  if (window.ombrin) return;
  const invoke = (command, args) =>
    fetch('ombrin-ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'text/plain' },
      body: JSON.stringify(args === undefined ? {} : args),
    }).then(async (response) => {
      const text = await response.text();
      if (response.ok) return JSON.parse(text);
      throw text;
    });
  Object.defineProperty(window, 'ombrin', { value: Object.freeze({ invoke }), enumerable: false });
})();)js";

// A page whose process ends again this soon is not loaded again: something in it, or the machine, is wrong.
constexpr std::chrono::minutes kPageEndsTooOften{1};

}  // namespace

const char* bridge_script() { return kBridgeScript; }

PageView::PageView(GtkPlatform& platform, GtkContainer* container, const std::string& label,
                   std::optional<GdkRGBA> background, Events events)
    : platform_(platform),
      container_(container),
      label_(label),
      background_(background),
      events_(std::move(events)),
      content_(GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())) {
  // Added before any view exists, so every view made from content_ carries the bridge.
  add_user_script(kBridgeScript, nullptr);
}

// The view, when still there, goes with the window's widgets.
PageView::~PageView() = default;

// A null world injects into the page's own scripts; a named world keeps the script apart from
// them.
void PageView::add_user_script(const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                               nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  // The manager holds its own reference to the script, so this one is dropped.
  webkit_user_script_unref(script);
}

Status PageView::open(const std::string& address) {
  // When the view cannot be made, nothing is loaded and the error goes back to the caller.
  if (auto made = make_view(); !made) return made;
  navigate(address);
  return {};
}

Status PageView::make_view() {
  // A fresh context on every call, replacing the one before; the schemes are registered on each
  // new context.
  context_ = GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new());
  if (!context_) return fail("could not create the web context");
  platform_.register_schemes(context_.get());
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                            "user-content-manager", content_.get(), nullptr));
  if (!view) return fail("could not create the web view");
  view_ = WEBKIT_WEB_VIEW(view);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // No inspector, no windows opened by script without the user, no modal dialogs.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_modal_dialogs(settings, FALSE);
  if (background_) webkit_web_view_set_background_color(view_, &*background_);
  // The data points into label_'s buffer, which is never reassigned here, so it stays valid while
  // this object lives.
  g_object_set_data(G_OBJECT(view), "ombrin-window-label", const_cast<char*>(label_.c_str()));

  // The view never outlives this object: it goes with the window's widgets, or in release().
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view, "close", G_CALLBACK(on_close), this);
  gtk_container_add(container_, view);
  gtk_widget_show(view);
  return {};
}

void PageView::navigate(const std::string& address) {
  // The address is kept even while released, so bring_back loads the newest one.
  address_ = address;
  scripts_.opened_another();
  if (view_) webkit_web_view_load_uri(view_, address_.c_str());
}

void PageView::evaluate(const std::string& script) {
  scripts_.add(script, [this](const std::string& now) { run_now(now); });
}

void PageView::run_if_ready(const std::string& script) {
  if (view_ && scripts_.ready()) run_now(script);
}

// The result is finished and dropped: nothing about the script's outcome is reported.
void PageView::run_now(const std::string& script) {
  if (!view_) return;
  auto done = [](GObject* source, GAsyncResult* result, gpointer) {
    GErrorOut error;
    auto value = GObjectPtr<JSCValue>::adopt(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
  };
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, done, nullptr);
}

void PageView::release() {
  if (!view_) return;
  GtkWidget* view = GTK_WIDGET(view_);
  // view_ is cleared first, so released() already holds while the widget is destroyed.
  view_ = nullptr;
  scripts_.loads_again();
  // The web process ends with its last view, the network process with its last context.
  gtk_widget_destroy(view);
  // Reset after the view is gone, so the context's last view is gone too.
  context_.reset();
  // What the page's objects held goes back to the system, not only to the allocator.
  give_back_free_memory();
}

Status PageView::bring_back() {
  if (view_) return {};
  if (auto made = make_view(); !made) return made;
  // loads_again, as after release, rather than navigate: it is the same address again.
  scripts_.loads_again();
  webkit_web_view_load_uri(view_, address_.c_str());
  return {};
}

void PageView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer raw) {
  auto* self = static_cast<PageView*>(raw);
  if (event == WEBKIT_LOAD_STARTED) self->scripts_.load_started();
  // A finished load lets the queue run what waited for the document.
  if (event == WEBKIT_LOAD_FINISHED)
    guarded([self] {
      self->scripts_.load_finished([self](const std::string& script) { self->run_now(script); });
    });
}

gboolean PageView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer raw) {
  // A load that another one replaced is no failure.
  if (error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, WEBKIT_POLICY_ERROR,
                                WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)))
    return FALSE;
  auto* self = static_cast<PageView*>(raw);
  // Only real failures reach here; returning TRUE even without a trouble callback still keeps the
  // engine's error page away.
  if (self->events_.trouble)
    guarded([&] {
      // With no uri from the engine, the page's own address is reported.
      self->events_.trouble({.kind = PageTrouble::Kind::load_failed,
                             .address = uri ? uri : self->address_,
                             .text = valid_utf8(error && error->message ? error->message : "unknown error")});
    });
  // Handled: the engine shows no error page of its own.
  return TRUE;
}

void PageView::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                         gpointer raw) {
  auto* self = static_cast<PageView*>(raw);
  // Ended on purpose, by us.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const auto now = std::chrono::steady_clock::now();
  // The first end reloads. A second end 40 s later makes again true: trouble gets stopped_again
  // and the page is not reloaded. Since last_page_end_ moves on every end, a process that keeps
  // dying within a minute stays unloaded.
  const bool again = self->last_page_end_ && now - *self->last_page_end_ < kPageEndsTooOften;
  self->last_page_end_ = now;
  guarded([self, again] {
    if (again) {
      if (self->events_.trouble)
        self->events_.trouble({.kind = PageTrouble::Kind::stopped_again, .address = self->address_});
      return;
    }
    // A window is never left blank: the same page again, with its reason line when it had one.
    self->scripts_.loads_again();
    webkit_web_view_load_uri(self->view_, self->address_.c_str());
  });
}

gboolean PageView::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer raw) {
  auto* self = static_cast<PageView*>(raw);
  bool answered = false;
  if (self->events_.dialog) guarded([&] { answered = self->events_.dialog(dialog); });
  // An unanswered dialog returns FALSE, so the engine handles it its own way.
  return answered ? TRUE : FALSE;
}

void PageView::on_close(WebKitWebView*, gpointer raw) {
  auto* self = static_cast<PageView*>(raw);
  if (self->events_.closed) guarded(self->events_.closed);
}

}  // namespace ombrin::gtk
