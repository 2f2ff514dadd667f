/*
 * Wraps a GTK application window around a PageView, which loads the content over the asset scheme,
 * and a PageRelease that is told when the window hides or shows. create() builds both on the main
 * thread and connects the window's signals only after the page has opened. The handle methods may
 * be called from any thread: each posts its work through the platform and runs it only while
 * alive_ is set. The "destroy" signal stops the release, detaches the page view, clears alive_ and
 * window_, and removes the window from the platform's table.
 */
#include "platform/gtk/web_window.h"

#include <algorithm>

#include "platform/gtk/gtk_platform.h"
#include "platform/gtk/main_context.h"

namespace ombrin::gtk {

Result<std::shared_ptr<WebWindow>> WebWindow::create(GtkPlatform& platform, GtkApplication* application,
                                                     const WindowSettings& settings) {
  std::shared_ptr<WebWindow> self(new WebWindow(platform, settings));
  // This sets the default GtkSettings, so the dark preference reaches every window of the
  // application, not only this one.
  if (settings.dark)
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  std::optional<GdkRGBA> background;
  // The colour is read as 0xRRGGBB, and any higher bits are ignored. For example, 0x1E90FF gives
  // red 30/255 ≈ 0.118, green 144/255 ≈ 0.565 and blue 1.0, with alpha always opaque.
  if (settings.background)
    background =
        GdkRGBA{((*settings.background >> 16) & 0xff) / 255.0, ((*settings.background >> 8) & 0xff) / 255.0,
                (*settings.background & 0xff) / 255.0, 1.0};

  self->window_ = gtk_application_window_new(application);
  if (!self->window_) return fail("could not create the window");
  gtk_window_set_title(GTK_WINDOW(self->window_), settings.title.c_str());
  // The window is not on a monitor yet, so the primary monitor's work area bounds the first size.
  self->fit_to_screen();

  WebWindow* raw = self.get();
  self->page_ = std::make_unique<PageView>(
      platform, GTK_CONTAINER(self->window_), settings.label, background,
      PageView::Events{
          .trouble =
              [raw](const PageTrouble& trouble) {
                if (const auto& hook = raw->platform_.hooks().on_page_trouble) hook(*raw, trouble);
              },
          .dialog = [raw](WebKitScriptDialog* dialog) { return raw->release_->on_dialog(dialog); },
          .closed = [raw] { raw->release_->on_closed(); },
      });
  self->release_ = PageRelease::start(*self->page_, settings.release_after,
                                      [raw] { return raw->window_ && gtk_widget_get_visible(raw->window_); });
  // For content "index.html" this opens kAssetScheme + "://localhost/index.html".
  if (auto opened = self->page_->open(std::string(kAssetScheme) + "://localhost/" + settings.content);
      !opened) {
    // The destroy handler is not connected yet, so on_destroy does not run for this window.
    gtk_widget_destroy(self->window_);
    return fail(opened.error());
  }
  self->connect_window_signals();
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
  // With no monitor at all, area keeps the requested size, so the std::min calls below leave the
  // requested sizes unchanged.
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
  // This runs only for a window already on screen; an unplaced one gets only the default size.
  if (placed && (width > area.width || height > area.height))
    gtk_window_resize(GTK_WINDOW(window_), std::min(width, area.width), std::min(height, area.height));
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
  // A hook that returns true keeps the window open, since a TRUE return from "delete-event" stops
  // GTK from destroying it. With no hook, the window closes.
  if (hook) guarded([&] { prevented = hook(*self); });
  return prevented ? TRUE : FALSE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer raw) {
  auto* self = static_cast<WebWindow*>(raw);
  self->release_->stop();
  self->page_->forget_view();
  // Tasks already posted through when_alive check this flag and are skipped from here on.
  self->alive_ = false;
  self->window_ = nullptr;
  self->platform_.forget_window(self->label_);
}

void WebWindow::on_window_hidden(GtkWidget*, gpointer raw) {
  auto* self = static_cast<WebWindow*>(raw);
  guarded([self] { self->release_->window_hidden(); });
}

void WebWindow::on_window_shown(GtkWidget*, gpointer raw) {
  auto* self = static_cast<WebWindow*>(raw);
  guarded([self] { self->release_->window_shown(); });
}

// ---- Handle methods: any thread ------------------------------------------------------------------------

void WebWindow::when_alive(std::function<void(WebWindow&)> task) {
  // The task holds a shared pointer to this object, so the object outlives the post even if the
  // platform forgets the window meanwhile.
  platform_.post([self = shared_from_this(), task = std::move(task)] {
    if (self->alive_) task(*self);
  });
}

void WebWindow::set_title(const std::string& title) {
  when_alive([title](WebWindow& self) { gtk_window_set_title(GTK_WINDOW(self.window_), title.c_str()); });
}

void WebWindow::show() {
  when_alive([](WebWindow& self) {
    self.fit_to_screen();
    gtk_widget_show(self.window_);
  });
}

void WebWindow::unminimize() {
  when_alive([](WebWindow& self) { gtk_window_deiconify(GTK_WINDOW(self.window_)); });
}

void WebWindow::focus() {
  when_alive([](WebWindow& self) { gtk_window_present(GTK_WINDOW(self.window_)); });
}

void WebWindow::hide() {
  when_alive([](WebWindow& self) { gtk_widget_hide(self.window_); });
}

void WebWindow::evaluate_script(const std::string& script) {
  when_alive([script](WebWindow& self) { self.page_->evaluate(script); });
}

void WebWindow::announce(const std::string& event) {
  when_alive([event](WebWindow& self) {
    self.page_->run_if_ready("window.dispatchEvent(new Event('" + event + "'))");
  });
}

Status WebWindow::navigate(const std::string& url) {
  // The check runs on the calling thread, so a destroy that comes after it still returns success,
  // and the posted task is then skipped.
  if (!alive_) return fail("the window \"" + label_ + "\" no longer exists");
  when_alive([url](WebWindow& self) { self.page_->navigate(url); });
  return {};
}

}  // namespace ombrin::gtk
