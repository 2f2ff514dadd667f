#include "platform/gtk/popup_menu.h"

#include <algorithm>
#include <utility>

#include "platform/gtk/main_context.h"

// Last: Xlib's macros (Status, Bool, None) would rename the names of our own headers.
#include <gdk/gdkx.h>

namespace ombrin::gtk {
namespace {

constexpr const char* kIdKey = "ombrin-item-id";
// A grab lost this soon after opening was not lost to the user's doing.
constexpr std::int64_t kLostAtOnceUs = 500'000;
constexpr guint kReopenDelayMs = 50;

bool on_x11() {
  GdkDisplay* display = gdk_display_get_default();
  return display && GDK_IS_X11_DISPLAY(display);
}

}  // namespace

PopupMenu::PopupMenu(std::shared_ptr<SniMenu> menu) : menu_(std::move(menu)) {}

PopupMenu::~PopupMenu() {
  if (reopen_source_) g_source_remove(reopen_source_);
  if (widget_) gtk_widget_destroy(widget_.get());
}

bool PopupMenu::rebuild() {
  if (!on_x11()) return false;
  if (!widget_) {
    widget_ = GObjectPtr<GtkWidget>::adopt(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    g_signal_connect(widget_.get(), "grab-broken-event", G_CALLBACK(on_grab_broken), this);
  }
  GtkWidget* shell = widget_.get();
  gtk_container_foreach(
      GTK_CONTAINER(shell), [](GtkWidget* child, gpointer) { gtk_widget_destroy(child); }, nullptr);
  // The items come up to date first, as they do before a host shows the dbusmenu.
  menu_->opening();
  for (const auto& entry : menu_->entries()) {
    GtkWidget* item = nullptr;
    if (entry.id.empty()) {
      item = gtk_separator_menu_item_new();
    } else if (entry.checked) {
      item = gtk_check_menu_item_new_with_label(entry.text.c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), *entry.checked);
    } else {
      item = gtk_menu_item_new_with_label(entry.text.c_str());
    }
    if (!entry.id.empty()) {
      gtk_widget_set_sensitive(item, entry.enabled);
      g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
      // Items go with the menu, which this object outlives.
      g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
  }
  return true;
}

void PopupMenu::on_item(GtkMenuItem* item, gpointer self) {
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kIdKey));
  if (id) guarded([&] { static_cast<PopupMenu*>(self)->menu_->click(id); });
}

// GDK can still be ending the grab of a menu that just closed when the next one opens (a host's second
// click soon after the first): the new menu then loses its grab and closes as it opens. It is opened again,
// once, without being built anew.
gboolean PopupMenu::on_grab_broken(GtkWidget*, GdkEvent* event, gpointer data) {
  auto* self = static_cast<PopupMenu*>(data);
  const bool lost_at_once = event->grab_broken.grab_window == nullptr && self->reopen_at_ &&
                            g_get_monotonic_time() - self->opened_at_us_ < kLostAtOnceUs;
  if (!lost_at_once || self->reopen_source_) return FALSE;
  self->reopen_source_ = g_timeout_add(
      kReopenDelayMs,
      [](gpointer menu_data) -> gboolean {
        auto* menu = static_cast<PopupMenu*>(menu_data);
        menu->reopen_source_ = 0;
        if (menu->reopen_at_ && !gtk_widget_get_visible(menu->widget_.get())) {
          const GdkRectangle at = *std::exchange(menu->reopen_at_, std::nullopt);
          guarded([&] { (void)menu->pop_up_at(at); });
        }
        return G_SOURCE_REMOVE;
      },
      self);
  return FALSE;  // the menu closes as it would; the timeout brings it back
}

bool PopupMenu::show_at(int x, int y) {
  if (!rebuild()) return false;
  GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
  if (!root) return false;
  // Hosts give device pixels; GDK places in logical ones.
  const int scale = std::max(1, gdk_window_get_scale_factor(root));
  reopen_at_ = GdkRectangle{x / scale, y / scale, 1, 1};
  opened_at_us_ = g_get_monotonic_time();
  return pop_up_at(*reopen_at_);
}

bool PopupMenu::pop_up_at(GdkRectangle at) {
  GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
  if (!root) return false;
  // The host's click reached us as a call, not as an event: the menu is given one of the pointer, with which
  // it takes the grab that closes it on a click elsewhere.
  GdkEvent* click = gdk_event_new(GDK_BUTTON_RELEASE);
  click->button.window = GDK_WINDOW(g_object_ref(root));
  click->button.send_event = TRUE;
  click->button.time = GDK_CURRENT_TIME;
  click->button.button = 1;
  click->button.x_root = at.x;
  click->button.y_root = at.y;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(root)))
    gdk_event_set_device(click, gdk_seat_get_pointer(seat));
  gtk_menu_popup_at_rect(GTK_MENU(widget_.get()), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                         click);
  gdk_event_free(click);
  return gtk_widget_get_visible(widget_.get());
}

bool PopupMenu::show_at_pointer() {
  if (!rebuild()) return false;
  reopen_at_.reset();
  GdkEvent* event = gtk_get_current_event();
  gtk_menu_popup_at_pointer(GTK_MENU(widget_.get()), event);
  if (event) gdk_event_free(event);
  return gtk_widget_get_visible(widget_.get());
}

}  // namespace ombrin::gtk
