/*
 * Builds and drives the Linux tray icon. create_desktop_tray decodes the PNG and fills one shared
 * DesktopTrayState, bound to the main context current at that moment. It draws the image at every
 * size, exports a StatusNotifierItem and checks the hosts at once. The public setters post their
 * work to that context while holding the state by shared_ptr. Callbacks from the item and the
 * XEmbed icon hold it weakly and do nothing once it is gone. follow_hosts keeps an XEmbed icon
 * only while no host shows the item, and reports the outcome to presence, which shown() reads.
 */
#include "platform/gtk/desktop_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <span>

#include "base/text.h"
#include "platform/gtk/glib_handles.h"
#include "platform/gtk/main_context.h"
#include "platform/gtk/popup_menu.h"
#include "platform/gtk/sni_tray.h"
#include "platform/gtk/tray_image.h"
#include "platform/gtk/tray_presence.h"
#include "platform/gtk/xembed_icon.h"

namespace ombrin::gtk {
namespace {

// Every failure message begins with the same prefix, and any GError text is appended.
Result<GObjectPtr<GdkPixbuf>> decode_icon(std::span<const std::uint8_t> png) {
  GErrorOut error;
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type("png", error.out()));
  // A failed write closes the loader itself; only a successful one is closed here.
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), error.out()) ||
      !gdk_pixbuf_loader_close(loader.get(), error.out())) {
    return fail(std::string("Could not decode the tray image: ") +
                (error ? error.message() : "unknown error"));
  }
  // The loader owns this pixbuf. add_alpha makes a new one, always with an alpha channel, that
  // outlives the loader.
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!decoded) return fail("Could not decode the tray image: it holds no picture.");
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  // Only 8 bits per sample is accepted.
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8)
    return fail("Could not decode the tray image: unsupported pixel format.");
  return pixbuf;
}

}  // namespace

// Everything but `presence` and `service_name` is touched on the main context only.
struct DesktopTrayState : std::enable_shared_from_this<DesktopTrayState> {
  explicit DesktopTrayState(std::chrono::milliseconds grace) : presence(grace) {}
  // The pending idle source is removed because it holds a raw this. The menu is shared and may
  // outlive this state, so its handlers are cleared too.
  ~DesktopTrayState() {
    if (follow_source) g_source_remove(follow_source);
    if (menu) {
      menu->set_click_handler(nullptr);
      menu->set_opening_handler(nullptr);
    }
  }

  GMainContextPtr context;
  GObjectPtr<GdkPixbuf> image;
  TrayIconState icon;
  std::string tooltip;
  bool menu_on_left_click = true;
  std::function<void()> on_activate;
  std::shared_ptr<SniMenu> menu;
  std::unique_ptr<PopupMenu> popup;
  std::unique_ptr<SniItem> item;
  std::unique_ptr<XEmbedIcon> xembed;
  guint follow_source = 0;
  TrayPresence presence;
  std::string service_name;

  // Every size, in IconPixmap's form; null when one could not be drawn.
  [[nodiscard]] GVariantPtr pixmaps(const TrayIconState& state) const {
    // One entry is made per size in kTrayIconSizes. If any size fails, the builder is cleared and
    // null returned, so hosts never get a partial set. ref_sink takes ownership of the floating
    // result.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    for (const int size : kTrayIconSizes) {
      auto drawn = tray_icon_at(image.get(), size, state);
      if (!drawn) {
        g_variant_builder_clear(&builder);
        return nullptr;
      }
      g_variant_builder_add_value(&builder, pixmap_of(drawn.get()));
    }
    return GVariantPtr(g_variant_ref_sink(g_variant_builder_end(&builder)));
  }

  // A StatusNotifierItem host is preferred; while none shows the item, the XEmbed icon waits for or sits in
  // an X11 tray. Called from the idle loop, never from inside a signal of the icon it may drop.
  void follow_hosts() {
    // While the item is shown, the XEmbed icon is dropped. Otherwise one is started, unless one
    // already runs.
    if (item && item->shown()) {
      xembed.reset();
    } else if (!xembed) {
      xembed = XEmbedIcon::start(XEmbedSettings{
          .image = [weak = weak_from_this()](int size) -> GObjectPtr<GdkPixbuf> {
            auto self = weak.lock();
            return self ? tray_icon_at(self->image.get(), size, self->icon) : nullptr;
          },
          .tooltip = tooltip,
          .on_click =
              [weak = weak_from_this()](bool menu_button) {
                if (auto self = weak.lock()) self->clicked(menu_button);
              },
          .on_embedded_changed =
              [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->schedule_follow();
              },
      });
    }
    presence.update((item && item->shown()) || (xembed && xembed->embedded()));
  }

  void schedule_follow() {
    // Requests are coalesced, so at most one idle follow is pending.
    if (follow_source) return;
    follow_source = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<DesktopTrayState*>(data);
          // The source id is cleared before follow_hosts runs, so a signal raised during it can
          // schedule a new follow.
          self->follow_source = 0;
          guarded([self] { self->follow_hosts(); });
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // A host that does not show the dbusmenu asked the item to act: the menu where the item can open it, else
  // the window, since the tray is the user's only handle on a hidden one.
  void activated(int x, int y) {
    // show_at returning false falls through to on_activate.
    if (menu_on_left_click && popup->show_at(x, y)) return;
    if (on_activate) on_activate();
  }

  void clicked(bool menu_button) {
    // Either the menu button, or a left click when the menu opens on left click, tries the popup
    // at the pointer. If that fails, or neither case applies, on_activate is called.
    if ((menu_button || menu_on_left_click) && popup->show_at_pointer()) return;
    if (on_activate) on_activate();
  }
};

DesktopTray::DesktopTray(std::shared_ptr<DesktopTrayState> state) : state_(std::move(state)) {}

DesktopTray::~DesktopTray() = default;

void DesktopTray::set_title(const std::string& title) {
  // The text is made valid UTF-8 on the caller's thread. The shared_ptr in the task keeps the
  // state alive until it runs.
  post(state_->context.get(), [state = state_, label = valid_utf8(title)] {
    if (state->item) state->item->set_label(label);
  });
}

void DesktopTray::set_tooltip(const std::string& tooltip) {
  post(state_->context.get(), [state = state_, text = valid_utf8(tooltip)] {
    // An unchanged tooltip sends nothing to either icon.
    if (state->tooltip == text) return;
    state->tooltip = text;
    if (state->item) state->item->set_tooltip(text);
    if (state->xembed) state->xembed->set_tooltip(text);
  });
}

void DesktopTray::set_icon_state(const TrayIconState& icon) {
  TrayIconState wanted = icon;
  wanted.badge = valid_utf8(icon.badge);
  post(state_->context.get(), [state = state_, wanted = std::move(wanted)] {
    // An unchanged state is not redrawn. icon is updated only after drawing succeeds, so a failed
    // state is tried again the next time it is asked for.
    if (state->icon == wanted) return;
    // Drawing fails only without memory; the icon then stays as it was.
    auto pixmaps = state->pixmaps(wanted);
    if (!pixmaps) return;
    state->icon = wanted;
    if (state->item) state->item->set_pixmaps(std::move(pixmaps), wanted.badge.empty());
    if (state->xembed) state->xembed->refresh();
  });
}

bool DesktopTray::shown() const { return state_->presence.shown(); }

const std::string& DesktopTray::service_name() const { return state_->service_name; }

Result<std::shared_ptr<DesktopTray>> create_desktop_tray(GDBusConnection* session_bus,
                                                         const TraySettings& settings,
                                                         const DesktopTrayOptions& options) {
  // The checks run in this order: menu, image, then bus. So a bad PNG is reported even when there
  // is no bus.
  auto menu = std::dynamic_pointer_cast<SniMenu>(settings.menu);
  if (!menu) return fail("The tray menu was not built for the StatusNotifierItem tray.");
  auto image = decode_icon(settings.png);
  if (!image) return fail(image.error());
  if (!session_bus) return fail("There is no session bus for the tray icon.");

  auto state = std::make_shared<DesktopTrayState>(options.grace);
  // This context receives every change posted by the setters.
  state->context.reset(g_main_context_ref_thread_default());
  state->image = std::move(*image);
  state->tooltip = valid_utf8(settings.tooltip);
  state->menu_on_left_click = settings.menu_on_left_click;
  state->on_activate = settings.on_activate;
  state->menu = menu;
  state->popup = std::make_unique<PopupMenu>(menu);
  menu->set_click_handler(settings.on_menu_event);
  menu->set_opening_handler(settings.on_menu_opening);

  // The first drawing uses the default icon state. A failure stops creation before anything is
  // exported.
  auto pixmaps = state->pixmaps(state->icon);
  if (!pixmaps) return fail("Could not draw the tray image.");
  std::weak_ptr<DesktopTrayState> weak = state;
  auto item = SniItem::start(session_bus,
                             SniItemSettings{
                                 .id = settings.id,
                                 .title = valid_utf8(settings.title),
                                 .tooltip = state->tooltip,
                                 .item_is_menu = settings.menu_on_left_click,
                                 .menu = menu,
                                 .on_activated =
                                     [weak](int x, int y) {
                                       if (auto self = weak.lock()) self->activated(x, y);
                                     },
                                 .on_shown_changed =
                                     [weak] {
                                       if (auto self = weak.lock()) self->schedule_follow();
                                     },
                             },
                             std::move(pixmaps));
  if (!item) return fail(item.error());
  state->item = std::move(*item);
  // Set once here, before the state is shared, so service_name() can read it from any thread
  // without posting.
  state->service_name = state->item->service_name();
  // Whether a host shows the icon must be known before the window can be closed: at once.
  state->follow_hosts();
  return std::make_shared<DesktopTray>(std::move(state));
}

}  // namespace ombrin::gtk
