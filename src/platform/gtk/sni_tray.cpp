#include "platform/gtk/sni_tray.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <span>
#include <string_view>
#include <vector>

#include "base/handles.h"
#include "base/text.h"
#include "platform/gtk/badge.h"
#include "platform/gtk/main_context.h"
#include "platform/gtk/sni_watcher.h"

namespace ombrin::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

}  // namespace

// Everything here is touched on the main context only.
struct SniTrayState {
  GMainContextPtr context;
  GObjectPtr<GDBusConnection> bus;
  GDBusNodeInfoPtr node;
  guint registration = 0;
  GObjectPtr<DbusmenuServer> server;
  std::shared_ptr<SniMenu> menu;
  std::string id, title, tooltip, label;
  bool item_is_menu = true;
  GObjectPtr<GdkPixbuf> icon;  // as decoded, with an alpha channel
  std::string badge;
  GVariantPtr pixmaps, overlay;  // a(iiay); the overlay is empty without a badge
  std::string service_name;
  bool owns_service_name = false;
  // Set once when the tray is made, then only read (from any thread).
  std::shared_ptr<WatcherLink> link;

  ~SniTrayState() {
    if (registration) g_dbus_connection_unregister_object(bus.get(), registration);
    if (owns_service_name)
      g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", service_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                             nullptr, nullptr, nullptr);
    if (menu) {
      menu->set_click_handler(nullptr);
      menu->set_opening_handler(nullptr);
    }
  }

  void emit(const char* signal, GVariant* parameters = nullptr) const {
    g_dbus_connection_emit_signal(bus.get(), nullptr, kItemPath, kItemInterface, signal, parameters, nullptr);
  }
};

namespace {

GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

Result<GObjectPtr<GdkPixbuf>> decode_icon(std::span<const std::uint8_t> png) {
  GError* raw_error = nullptr;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", &raw_error));
  // A failed write closes the loader itself; only a successful one is closed here.
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &raw_error) ||
      !gdk_pixbuf_loader_close(loader.get(), &raw_error)) {
    GErrorPtr error(raw_error);
    return fail(std::string("Could not decode the tray image: ") +
                (error ? error->message : "unknown error"));
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!decoded) return fail("Could not decode the tray image: it holds no picture.");
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0));
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8)
    return fail("Could not decode the tray image: unsupported pixel format.");
  return pixbuf;
}

// IconPixmap wants ARGB32 in network byte order, not premultiplied.
GVariantPtr pixmaps_of(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::vector<guchar> argb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  std::size_t out = 0;
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* rgba = row + static_cast<std::ptrdiff_t>(x) * channels;
      argb[out++] = channels == 4 ? rgba[3] : 0xFF;
      argb[out++] = rgba[0];
      argb[out++] = rgba[1];
      argb[out++] = rgba[2];
    }
  }
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", width, height, bytes);
  return GVariantPtr(g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1)));
}

GVariantPtr no_pixmaps() { return GVariantPtr(g_variant_ref_sink(empty_pixmaps())); }

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GError** error, gpointer data) {
  auto state = static_cast<std::weak_ptr<SniTrayState>*>(data)->lock();
  if (!state) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "The tray is gone.");
    return nullptr;
  }
  const std::string_view property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(state->id.c_str());
  if (property == "Title") return g_variant_new_string(state->title.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  if (property == "IconPixmap") return g_variant_ref(state->pixmaps.get());
  if (property == "OverlayIconPixmap") return g_variant_ref(state->overlay.get());
  if (property == "AttentionIconPixmap") return empty_pixmaps();
  if (property == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), state->tooltip.c_str(), "");
  if (property == "ItemIsMenu") return g_variant_new_boolean(state->item_is_menu);
  if (property == "Menu") return g_variant_new_object_path(kMenuPath);
  if (property == "XAyatanaLabel") return g_variant_new_string(state->label.c_str());
  // IconThemePath, IconName, OverlayIconName, AttentionIconName, AttentionMovieName, XAyatanaLabelGuide.
  return g_variant_new_string("");
}

// Activation opens the menu through the host; the application has no action of its own.
void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

void forget_state(gpointer data) { delete static_cast<std::weak_ptr<SniTrayState>*>(data); }

const GDBusInterfaceVTable kVtable = {method_call, get_property, nullptr, {}};

// The conventional name lets hosts that look for items by name find ours; without it the
// unique name serves, as the object sits at the default path.
void take_service_name(SniTrayState& state) {
  const std::string wanted = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  GVariantPtr reply(g_dbus_connection_call_sync(
      state.bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", wanted.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  guint32 result = 0;
  if (reply) g_variant_get(reply.get(), "(u)", &result);
  if (result == 1 /* PRIMARY_OWNER */) {
    state.service_name = wanted;
    state.owns_service_name = true;
  } else {
    state.service_name = g_dbus_connection_get_unique_name(state.bus.get());
  }
}

}  // namespace

SniTray::SniTray(std::shared_ptr<SniTrayState> state) : state_(std::move(state)) {}

SniTray::~SniTray() = default;

// Hosts re-read the item on every signal, so a signal goes out only for a change.
void SniTray::set_title(const std::string& title) {
  post(state_->context.get(), [state = state_, label = valid_utf8(title)] {
    if (state->label == label) return;
    state->label = label;
    state->emit("XAyatanaNewLabel", g_variant_new("(ss)", label.c_str(), ""));
  });
}

void SniTray::set_tooltip(const std::string& tooltip) {
  post(state_->context.get(), [state = state_, text = valid_utf8(tooltip)] {
    if (state->tooltip == text) return;
    state->tooltip = text;
    state->emit("NewToolTip");
  });
}

void SniTray::set_badge(const std::string& badge) {
  post(state_->context.get(), [state = state_, text = valid_utf8(badge)] {
    if (state->badge == text) return;
    GVariantPtr pixmaps, overlay = no_pixmaps();
    if (text.empty()) {
      pixmaps = pixmaps_of(state->icon.get());
    } else {
      const auto marked = icon_with_badge(state->icon.get(), text);
      const auto alone = badge_alone(gdk_pixbuf_get_width(state->icon.get()),
                                     gdk_pixbuf_get_height(state->icon.get()), text);
      // Drawing fails only without memory; the icon then stays as it was.
      if (!marked || !alone) return;
      pixmaps = pixmaps_of(marked.get());
      overlay = pixmaps_of(alone.get());
    }
    state->badge = text;
    state->pixmaps = std::move(pixmaps);
    state->overlay = std::move(overlay);
    state->emit("NewIcon");
    state->emit("NewOverlayIcon");
  });
}

bool SniTray::shown() const { return state_->link->shown(); }

const std::string& SniTray::service_name() const { return state_->service_name; }

Result<std::shared_ptr<SniTray>> create_sni_tray(GDBusConnection* session_bus, const TraySettings& settings,
                                                 const std::string& title) {
  auto menu = std::dynamic_pointer_cast<SniMenu>(settings.menu);
  if (!menu) return fail("The tray menu was not built for the StatusNotifierItem tray.");
  auto icon = decode_icon(settings.png);
  if (!icon) return fail(icon.error());
  if (!session_bus) return fail("There is no session bus for the tray icon.");

  auto state = std::make_shared<SniTrayState>();
  state->context.reset(g_main_context_ref_thread_default());
  state->bus.reset(G_DBUS_CONNECTION(g_object_ref(session_bus)));
  state->icon = std::move(*icon);
  state->pixmaps = pixmaps_of(state->icon.get());
  state->overlay = no_pixmaps();
  state->id = settings.id;
  state->title = valid_utf8(title);
  state->tooltip = valid_utf8(settings.tooltip);
  state->item_is_menu = settings.menu_on_left_click;

  GError* raw_error = nullptr;
  state->node.reset(g_dbus_node_info_new_for_xml(kIntrospection, &raw_error));
  GErrorPtr error(raw_error);
  if (!state->node) return fail(std::string("Could not describe the tray icon: ") + error->message);
  state->registration =
      g_dbus_connection_register_object(state->bus.get(), kItemPath, state->node->interfaces[0], &kVtable,
                                        new std::weak_ptr<SniTrayState>(state), forget_state, &raw_error);
  error.reset(raw_error);
  if (!state->registration) return fail(std::string("Could not export the tray icon: ") + error->message);

  state->menu = menu;
  state->server.reset(dbusmenu_server_new(kMenuPath));
  dbusmenu_server_set_root(state->server.get(), menu->root());
  menu->set_click_handler(settings.on_menu_event);
  menu->set_opening_handler(settings.on_menu_opening);

  take_service_name(*state);
  state->link = WatcherLink::start(state->bus.get(), state->service_name);
  return std::make_shared<SniTray>(std::move(state));
}

}  // namespace ombrin::gtk
