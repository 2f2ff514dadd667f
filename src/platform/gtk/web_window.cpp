#include "platform/gtk/web_window.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>

#include "base/handles.h"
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

// Scripts that judge whether a page may go run in a world of their own: the page can neither see nor
// change them.
constexpr const char* kKeepWorld = "ombrin-keep";

// Editable content has no default to compare with: any edit the user made since the page loaded counts.
constexpr const char* kEditWatchScript = R"js(document.addEventListener('input', (event) => {
  if (event.target instanceof Element && event.target.isContentEditable)
    globalThis.ombrinEdits = (globalThis.ombrinEdits || 0) + 1;
}, true);)js";

// True when a field of the page (or of a frame it may reach) holds what the user typed: a value other
// than the one the page gave it.
constexpr const char* kEditedScript = R"js((() => {
  const inputEdited = (field) => {
    if (field.type === 'checkbox' || field.type === 'radio') return field.checked !== field.defaultChecked;
    if (field.type === 'file') return field.files.length > 0;
    // The default as the field's type reads it (a range without one is its middle, say).
    const fresh = field.ownerDocument.createElement('input');
    fresh.type = field.type;
    for (const name of ['min', 'max', 'step'])
      if (field.hasAttribute(name)) fresh.setAttribute(name, field.getAttribute(name));
    fresh.value = field.defaultValue;
    return field.value !== fresh.value;
  };
  const selectEdited = (field) => {
    const options = [...field.options];
    if (field.multiple) return options.some((option) => option.selected !== option.defaultSelected);
    let initial = options.findLastIndex((option) => option.defaultSelected);
    if (initial === -1 && field.size <= 1) initial = options.findIndex((option) => !option.disabled);
    return field.selectedIndex !== initial;
  };
  const edited = (doc) => {
    if (doc.defaultView && doc.defaultView.ombrinEdits) return true;
    for (const field of doc.querySelectorAll('input, textarea, select')) {
      if (field instanceof HTMLInputElement ? inputEdited(field)
          : field instanceof HTMLSelectElement ? selectEdited(field)
          : field.value !== field.defaultValue) return true;
    }
    for (const frame of doc.querySelectorAll('iframe, frame')) {
      try {
        if (frame.contentDocument && edited(frame.contentDocument)) return true;
      } catch {
        // a frame of another origin: out of reach
      }
    }
    return false;
  };
  return edited(document);
})())js";

void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                               nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace

const char* bridge_script() { return kBridgeScript; }

Result<std::shared_ptr<WebWindow>> WebWindow::create(GtkPlatform& platform, GtkApplication* application,
                                                     const WindowSettings& settings) {
  std::shared_ptr<WebWindow> self(new WebWindow(platform, settings));

  if (settings.dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    self->background_ = GdkRGBA{0.027, 0.031, 0.039, 1.0};  // the local page's #07080a
  }
  self->content_.reset(webkit_user_content_manager_new());
  add_script(self->content_.get(), kBridgeScript, nullptr);
  add_script(self->content_.get(), kEditWatchScript, kKeepWorld);

  self->window_ = gtk_application_window_new(application);
  if (!self->window_) return fail("could not create the window");
  gtk_window_set_title(GTK_WINDOW(self->window_), settings.title.c_str());
  self->fit_to_screen();
  if (auto made = self->make_view(); !made) {
    gtk_widget_destroy(self->window_);
    return fail(made.error());
  }
  self->connect_window_signals();

  self->address_ = std::string(kAssetScheme) + "://localhost/" + settings.content;
  webkit_web_view_load_uri(self->view_, self->address_.c_str());
  // Shown by the application once it knows what closing it will do.
  return self;
}

WebWindow::~WebWindow() = default;

// The size and the minimum asked for, as far as the work area of the window's monitor (before the window is
// on one, the primary monitor) has room: a small screen, or a scaled one (a 1600 by 1000 screen at scale 2
// is 800 by 500), may hold less than even the minimum.
void WebWindow::fit_to_screen() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* placed = gtk_widget_get_window(window_);
  GdkMonitor* monitor =
      placed ? gdk_display_get_monitor_at_window(display, placed) : gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, size_.first, size_.second};
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  GdkGeometry minimum{};
  minimum.min_width = std::min(minimum_.first, area.width);
  minimum.min_height = std::min(minimum_.second, area.height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_default_size(GTK_WINDOW(window_), std::min(size_.first, area.width),
                              std::min(size_.second, area.height));
  // A window already sized, on a screen that has become smaller, shrinks to fit.
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  if (placed && (width > area.width || height > area.height))
    gtk_window_resize(GTK_WINDOW(window_), std::min(width, area.width), std::min(height, area.height));
}

// A view of the window's page: at the start, and again when a released page comes back.
Status WebWindow::make_view() {
  context_.reset(webkit_web_context_new());
  if (!context_) return fail("could not create the web context");
  platform_.register_schemes(context_.get());
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                            "user-content-manager", content_.get(), nullptr));
  if (!view) return fail("could not create the web view");
  view_ = WEBKIT_WEB_VIEW(view);
  document_ready_ = false;

  WebKitSettings* web_settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_allow_modal_dialogs(web_settings, FALSE);
  if (background_) webkit_web_view_set_background_color(view_, &*background_);
  g_object_set_data(G_OBJECT(view), "ombrin-window-label", const_cast<char*>(label_.c_str()));

  // The view never outlives this object: it is destroyed with the window, or released by this object.
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view, "close", G_CALLBACK(on_page_close), this);
  gtk_container_add(GTK_CONTAINER(window_), view);
  gtk_widget_show(view);
  return {};
}

void WebWindow::connect_window_signals() {
  // The GTK objects never outlive the platform's table entry that keeps this object alive.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "hide", G_CALLBACK(on_window_hidden), this);
  g_signal_connect(window_, "show", G_CALLBACK(on_window_shown), this);
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer raw) {
  auto* self = static_cast<WebWindow*>(raw);
  const auto& hook = self->platform_.hooks().on_close_requested;
  bool prevented = false;
  if (hook) guarded([&] { prevented = hook(*self); });
  return prevented ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer raw) {
  auto* self = static_cast<WebWindow*>(raw);
  self->cancel_release();
  self->alive_ = false;
  self->window_ = nullptr;
  self->view_ = nullptr;
  self->platform_.forget_window(self->label_);
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer raw) {
  auto* self = static_cast<WebWindow*>(raw);
  if (event == WEBKIT_LOAD_STARTED) {
    self->document_ready_ = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    self->document_ready_ = true;
    auto held = std::move(self->held_scripts_);
    self->held_scripts_.clear();
    for (const auto& script : held) self->run_script_now(script);
  }
}

void WebWindow::tell_trouble(const PageTrouble& trouble) {
  const auto& hook = platform_.hooks().on_page_trouble;
  if (hook) guarded([&] { hook(*this, trouble); });
}

gboolean WebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer raw) {
  // A load that another one replaced is no failure.
  if (error && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                g_error_matches(error, WEBKIT_POLICY_ERROR,
                                WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)))
    return FALSE;
  auto* self = static_cast<WebWindow*>(raw);
  self->tell_trouble({.kind = PageTrouble::Kind::load_failed,
                      .address = uri ? uri : self->address_,
                      .text = valid_utf8(error && error->message ? error->message : "unknown error")});
  // Handled: the engine shows no error page of its own.
  return TRUE;
}

void WebWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer raw) {
  auto* self = static_cast<WebWindow*>(raw);
  // Ended on purpose, by us.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  self->document_ready_ = false;
  const auto now = std::chrono::steady_clock::now();
  const bool again = self->last_page_end_ && now - *self->last_page_end_ < kPageEndsTooOften;
  self->last_page_end_ = now;
  if (again) {
    guarded([self] {
      self->tell_trouble({.kind = PageTrouble::Kind::stopped_again, .address = self->address_});
    });
    return;
  }
  // A window is never left blank: the same page again, with its reason line when it had one.
  guarded([self] {
    if (self->last_script_) self->held_scripts_ = {*self->last_script_};
    webkit_web_view_load_uri(self->view_, self->address_.c_str());
  });
}

// ---- Letting the page go while hidden ------------------------------------------------------------------

void WebWindow::on_window_hidden(GtkWidget*, gpointer raw) {
  auto* self = static_cast<WebWindow*>(raw);
  if (self->release_after_.count() <= 0 || !self->view_ || self->release_timer_) return;
  auto fire = [](gpointer data) -> gboolean {
    auto* window = static_cast<WebWindow*>(data);
    window->release_timer_ = 0;
    guarded([window] { window->try_release(); });
    return G_SOURCE_REMOVE;
  };
  const auto delay = self->release_after_;
  // Whole seconds let GLib wake up together with other timers.
  self->release_timer_ =
      delay.count() % 1000 == 0
          ? g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count() / 1000), fire,
                                       self, nullptr)
          : g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), fire, self, nullptr);
}

void WebWindow::on_window_shown(GtkWidget*, gpointer raw) {
  auto* self = static_cast<WebWindow*>(raw);
  self->cancel_release();
  if (!self->view_) guarded([self] { self->bring_back(); });
}

// Stops the timer and forgets an attempt under way: an answer that comes later is ignored.
void WebWindow::cancel_release() {
  if (release_timer_) g_source_remove(release_timer_);
  release_timer_ = 0;
  releasing_ = false;
  ++attempt_;
}

// First what the user typed, then the page's own say: a page may go only when neither keeps it.
void WebWindow::try_release() {
  if (!view_ || !window_ || gtk_widget_get_visible(window_)) return;
  releasing_ = true;
  struct Asked {
    std::weak_ptr<WebWindow> window;
    unsigned attempt;
  };
  auto answered = [](GObject* source, GAsyncResult* result, gpointer raw) {
    std::unique_ptr<Asked> asked(static_cast<Asked*>(raw));
    GError* raw_error = nullptr;
    GObjectPtr<JSCValue> value(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
    GErrorPtr error(raw_error);
    // A page that does not answer may hold edits all the same.
    const bool edited = !value || !jsc_value_is_boolean(value.get()) || jsc_value_to_boolean(value.get());
    auto self = asked->window.lock();
    if (!self || asked->attempt != self->attempt_ || !self->releasing_) return;
    guarded([&] { self->on_edits_answer(edited); });
  };
  webkit_web_view_evaluate_javascript(view_, kEditedScript, -1, kKeepWorld, nullptr, nullptr, answered,
                                      new Asked{weak_from_this(), attempt_});
}

void WebWindow::on_edits_answer(bool edited) {
  if (edited || !view_) {
    releasing_ = false;  // kept until it is hidden again
    return;
  }
  // Runs the page's beforeunload handlers: one that objects asks through "script-dialog", and "close"
  // comes only when the page lets go.
  webkit_web_view_try_close(view_);
}

gboolean WebWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer raw) {
  auto* self = static_cast<WebWindow*>(raw);
  if (!self->releasing_ ||
      webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    return FALSE;
  // The page asked to stay: it stays, and nothing is shown to anyone.
  webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  self->releasing_ = false;
  return TRUE;
}

void WebWindow::on_page_close(WebKitWebView*, gpointer raw) {
  auto* self = static_cast<WebWindow*>(raw);
  // A page that closes itself (window.close()) outside of a release stays: the window is the application's.
  if (self->releasing_) guarded([self] { self->release(); });
}

void WebWindow::release() {
  releasing_ = false;
  GtkWidget* view = GTK_WIDGET(view_);
  view_ = nullptr;
  document_ready_ = false;
  held_scripts_.clear();  // the last of them is last_script_, replayed when the page comes back
  // The web process ends with its last view, the network process with its last context.
  gtk_widget_destroy(view);
  context_.reset();
  // What the page's objects held goes back to the system, not only to the allocator.
  malloc_trim(0);
}

void WebWindow::bring_back() {
  if (!alive_) return;
  if (auto made = make_view(); !made) {
    std::fprintf(stderr, "Ombrin: the page could not be brought back: %s\n", made.error().c_str());
    return;
  }
  if (last_script_) held_scripts_.push_back(*last_script_);
  webkit_web_view_load_uri(view_, address_.c_str());
}

// ---- Handle methods ------------------------------------------------------------------------------------

void WebWindow::set_title(const std::string& title) {
  platform_.post([self = shared_from_this(), title] {
    if (self->alive_) gtk_window_set_title(GTK_WINDOW(self->window_), title.c_str());
  });
}

void WebWindow::show() {
  platform_.post([self = shared_from_this()] {
    if (!self->alive_) return;
    self->fit_to_screen();
    gtk_widget_show(self->window_);
  });
}

void WebWindow::unminimize() {
  platform_.post([self = shared_from_this()] {
    if (self->alive_) gtk_window_deiconify(GTK_WINDOW(self->window_));
  });
}

void WebWindow::focus() {
  platform_.post([self = shared_from_this()] {
    if (self->alive_) gtk_window_present(GTK_WINDOW(self->window_));
  });
}

void WebWindow::hide() {
  platform_.post([self = shared_from_this()] {
    if (self->alive_) gtk_widget_hide(self->window_);
  });
}

void WebWindow::evaluate_script(const std::string& script) {
  platform_.post([self = shared_from_this(), script] {
    if (!self->alive_) return;
    self->last_script_ = script;
    if (!self->view_) return;  // released: runs when the page comes back
    if (self->document_ready_) {
      self->run_script_now(script);
    } else {
      self->held_scripts_.push_back(script);
    }
  });
}

void WebWindow::run_script_now(const std::string& script) {
  struct Done {
    static void callback(GObject* source, GAsyncResult* result, gpointer) {
      GError* raw_error = nullptr;
      GObjectPtr<JSCValue> value(
          webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &raw_error));
      GErrorPtr error(raw_error);  // the page merely did not take it
    }
  };
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, Done::callback, nullptr);
}

void WebWindow::announce(const std::string& event) {
  platform_.post([self = shared_from_this(), event] {
    if (!self->alive_ || !self->view_ || !self->document_ready_) return;
    self->run_script_now("window.dispatchEvent(new Event('" + event + "'))");
  });
}

Status WebWindow::navigate(const std::string& url) {
  if (!alive_) return fail("the window \"" + label_ + "\" no longer exists");
  platform_.post([self = shared_from_this(), url] {
    if (!self->alive_) return;
    self->address_ = url;
    self->last_script_.reset();  // it was for the document this one replaces
    // Scripts from now on are for the new document: they wait for it, and none meant for the old one runs.
    self->document_ready_ = false;
    self->held_scripts_.clear();
    if (self->view_) webkit_web_view_load_uri(self->view_, url.c_str());
  });
  return {};
}

}  // namespace ombrin::gtk
