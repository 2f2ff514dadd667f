#include "platform/gtk/web_window.h"

#include "base/handles.h"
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

}  // namespace

const char* bridge_script() { return kBridgeScript; }

Result<std::shared_ptr<WebWindow>> WebWindow::create(GtkPlatform& platform, GtkApplication* application,
                                                     const WindowSettings& settings) {
  std::shared_ptr<WebWindow> self(new WebWindow(platform, settings.label));

  if (settings.dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebKitUserScript* bridge =
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), bridge);
  webkit_user_script_unref(bridge);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content.get());
  if (!view) return fail("could not create the web view");
  self->view_ = WEBKIT_WEB_VIEW(view);

  WebKitSettings* web_settings = webkit_web_view_get_settings(self->view_);
  webkit_settings_set_enable_developer_extras(web_settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
  webkit_settings_set_allow_modal_dialogs(web_settings, FALSE);
  if (settings.dark) {
    const GdkRGBA background{0.027, 0.031, 0.039, 1.0};  // the local page's #07080a
    webkit_web_view_set_background_color(self->view_, &background);
  }

  self->window_ = gtk_application_window_new(application);
  if (!self->window_) return fail("could not create the window");
  gtk_window_set_title(GTK_WINDOW(self->window_), settings.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(self->window_), settings.width, settings.height);
  GdkGeometry minimum{};
  minimum.min_width = settings.min_width;
  minimum.min_height = settings.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(self->window_), nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(self->window_), view);
  g_object_set_data(G_OBJECT(view), "ombrin-window-label", const_cast<char*>(self->label_.c_str()));

  self->connect_signals();
  webkit_web_view_load_uri(self->view_,
                           (std::string(kAssetScheme) + "://localhost/" + settings.content).c_str());
  // Shown by the application once it knows what closing it will do.
  gtk_widget_show(view);
  return self;
}

WebWindow::~WebWindow() = default;

void WebWindow::connect_signals() {
  // The GTK objects never outlive the platform's table entry that keeps this object alive.
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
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

void WebWindow::set_title(const std::string& title) {
  platform_.post([self = shared_from_this(), title] {
    if (self->alive_) gtk_window_set_title(GTK_WINDOW(self->window_), title.c_str());
  });
}

void WebWindow::show() {
  platform_.post([self = shared_from_this()] {
    if (self->alive_) gtk_widget_show(self->window_);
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

Status WebWindow::navigate(const std::string& url) {
  if (!alive_) return fail("the window \"" + label_ + "\" no longer exists");
  platform_.post([self = shared_from_this(), url] {
    if (self->alive_) webkit_web_view_load_uri(self->view_, url.c_str());
  });
  return {};
}

}  // namespace ombrin::gtk
