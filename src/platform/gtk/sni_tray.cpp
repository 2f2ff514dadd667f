/*
 * Exports a StatusNotifierItem object on the session bus and serves its menu through a dbusmenu
 * server. start() checks its inputs and registers the object at the item path, with a weak pointer
 * to the shared state as the vtable data. It then attaches the menu root to a server at the menu
 * path, tries to own the conventional service name and hands whichever name it ends up with to the
 * watcher link. Property reads are built on demand from the state, so the setters only update it
 * and emit the matching signal. Activation calls are answered before the settings' callback runs.
 */
#include "platform/gtk/sni_tray.h"

#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/gtk/main_context.h"
#include "platform/gtk/sni_watcher.h"

namespace ombrin::gtk {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Parsed on each start; only its single interface is registered. get_property answers every
// property listed here, falling back to an empty string for the names it does not handle.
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
struct SniItemState {
  GObjectPtr<GDBusConnection> bus;
  GDBusNodeInfoPtr node;
  // Zero until registered; the destructor unregisters only a nonzero id.
  guint registration = 0;
  GObjectPtr<DbusmenuServer> server;
  SniItemSettings settings;
  std::string label;
  // Each IconPixmap read takes a new reference to it, so replacing it does not free a value a
  // reply still holds.
  GVariantPtr pixmaps;  // a(iiay)
  // Either the conventional name or the connection's unique name; only the first was requested, so
  // only it is released.
  std::string service_name;
  bool owns_service_name = false;
  std::shared_ptr<WatcherLink> link;

  ~SniItemState() {
    if (registration) g_dbus_connection_unregister_object(bus.get(), registration);
    // The release call goes out without a callback, so the destructor does not wait for the bus.
    if (owns_service_name)
      g_dbus_connection_call(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "ReleaseName",
                             g_variant_new("(s)", service_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                             nullptr, nullptr, nullptr);
  }

  void emit(const char* signal, GVariant* parameters = nullptr) const {
    // A null destination broadcasts the signal; parameters may be null for the signals that take
    // no arguments.
    g_dbus_connection_emit_signal(bus.get(), nullptr, kItemPath, kItemInterface, signal, parameters, nullptr);
  }
};

namespace {

// A new empty array, taken over by the reply or the tuple it is placed in.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                       GError** error, gpointer data) {
  // The data is the weak pointer made in start(); once the state is gone, reads get an error
  // instead of reaching freed memory.
  auto state = static_cast<std::weak_ptr<SniItemState>*>(data)->lock();
  if (!state) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "The tray is gone.");
    return nullptr;
  }
  const SniItemSettings& settings = state->settings;
  const std::string_view property = name;
  if (property == "Category") return g_variant_new_string("ApplicationStatus");
  if (property == "Id") return g_variant_new_string(settings.id.c_str());
  if (property == "Title") return g_variant_new_string(settings.title.c_str());
  if (property == "Status") return g_variant_new_string("Active");
  if (property == "WindowId") return g_variant_new_int32(0);
  // A new reference, because the reply takes ownership of whatever is returned.
  if (property == "IconPixmap") return g_variant_ref(state->pixmaps.get());
  // The count is drawn into the icon itself: hosts that draw an overlay would show it twice, or only it.
  if (property == "OverlayIconPixmap" || property == "AttentionIconPixmap") return empty_pixmaps();
  if (property == "ToolTip")
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), settings.tooltip.c_str(), "");
  if (property == "ItemIsMenu") return g_variant_new_boolean(settings.item_is_menu);
  if (property == "Menu") return g_variant_new_object_path(kMenuPath);
  if (property == "XAyatanaLabel") return g_variant_new_string(state->label.c_str());
  // IconThemePath, IconName, OverlayIconName, AttentionIconName, AttentionMovieName, XAyatanaLabelGuide.
  return g_variant_new_string("");
}

// Hosts that honour ItemIsMenu open the menu themselves; one that calls instead is answered at once, and the
// item acts after the answer, so the host never waits for a menu to close.
void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  const std::string_view name = method;
  const bool activation = name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu";
  gint32 x = 0, y = 0;
  // Arguments of another type leave x and y at 0 instead of failing the call.
  if (activation && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ii)")))
    g_variant_get(parameters, "(ii)", &x, &y);
  // Every method, Scroll included, gets its empty reply before any work is done.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (!activation) return;
  // Looked up only after replying; if the state is gone, the call has still been acknowledged.
  auto state = static_cast<std::weak_ptr<SniItemState>*>(data)->lock();
  if (state && state->settings.on_activated) guarded([&] { state->settings.on_activated(x, y); });
}

// Destroy notify for the weak pointer given to the registration; it runs when the object is
// unregistered.
void forget_state(gpointer data) { delete static_cast<std::weak_ptr<SniItemState>*>(data); }

// No set_property: every property in the introspection is read-only.
const GDBusInterfaceVTable kVtable = {method_call, get_property, nullptr, {}};

// The conventional name lets hosts that look for items by name find ours; without it the
// unique name serves, as the object sits at the default path.
void take_service_name(SniItemState& state) {
  // For process 4321 the name requested ends in "-4321-1".
  const std::string wanted = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  GVariantPtr reply(g_dbus_connection_call_sync(
      state.bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", wanted.c_str(), 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  guint32 result = 0;
  // A failed call leaves result at 0, which falls through to the unique name.
  if (reply) g_variant_get(reply.get(), "(u)", &result);
  if (result == 1 /* PRIMARY_OWNER */) {
    state.service_name = wanted;
    state.owns_service_name = true;
  } else {
    state.service_name = g_dbus_connection_get_unique_name(state.bus.get());
  }
}

}  // namespace

// Repacks pixbuf rows into ARGB byte order: for each pixel alpha first, then red, green and blue,
// with 0xFF as the alpha of a pixbuf that has no alpha channel. Stepping by rowstride skips each
// row's padding. For example, a 2×1 RGBA pixbuf with pixels (10,20,30,40) and (1,2,3,255) gives
// 40,10,20,30,255,1,2,3.
GVariant* pixmap_of(GdkPixbuf* pixbuf) {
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
  // The bytes are copied into the variant, so argb may go out of scope; the floating result passes
  // to the caller.
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  return g_variant_new("(ii@ay)", width, height, bytes);
}

SniItem::~SniItem() = default;

// Hosts re-read the item on every signal, so a signal goes out only for a change.
void SniItem::set_label(const std::string& label) {
  if (state_->label == label) return;
  state_->label = label;
  state_->emit("XAyatanaNewLabel", g_variant_new("(ss)", label.c_str(), ""));
}

void SniItem::set_tooltip(const std::string& tooltip) {
  if (state_->settings.tooltip == tooltip) return;
  state_->settings.tooltip = tooltip;
  state_->emit("NewToolTip");
}

void SniItem::set_pixmaps(GVariantPtr pixmaps, bool cleared) {
  // No equality check here: the icon signal goes out on every call.
  state_->pixmaps = std::move(pixmaps);
  state_->emit("NewIcon");
  if (!cleared) return;
  // A host that kept an overlay or attention image (from an earlier run, say) reads them again: empty.
  state_->emit("NewOverlayIcon");
  state_->emit("NewAttentionIcon");
  state_->emit("NewStatus", g_variant_new("(s)", "Active"));
}

bool SniItem::shown() const { return state_->link->shown(); }

const std::string& SniItem::service_name() const { return state_->service_name; }

Result<std::unique_ptr<SniItem>> SniItem::start(GDBusConnection* session_bus, SniItemSettings settings,
                                                GVariantPtr pixmaps) {
  if (!settings.menu) return fail("The tray menu was not built for the StatusNotifierItem tray.");
  if (!session_bus) return fail("There is no session bus for the tray icon.");
  auto state = std::make_shared<SniItemState>();
  state->bus = GObjectPtr<GDBusConnection>::ref(session_bus);
  state->pixmaps = std::move(pixmaps);
  state->settings = std::move(settings);
  // Done before any read, since get_property passes these to g_variant_new_string, which needs
  // valid UTF-8.
  state->settings.id = valid_utf8(state->settings.id);
  state->settings.title = valid_utf8(state->settings.title);
  state->settings.tooltip = valid_utf8(state->settings.tooltip);

  GErrorOut error;
  state->node.reset(g_dbus_node_info_new_for_xml(kIntrospection, error.out()));
  if (!state->node) return fail(std::string("Could not describe the tray icon: ") + error.message());
  // The heap-held weak pointer belongs to the registration and is freed by forget_state, so calls
  // that arrive after the state is gone find nothing.
  state->registration =
      g_dbus_connection_register_object(state->bus.get(), kItemPath, state->node->interfaces[0], &kVtable,
                                        new std::weak_ptr<SniItemState>(state), forget_state, error.out());
  // On failure the state is destroyed with registration still 0, so the destructor unregisters
  // nothing.
  if (!state->registration) return fail(std::string("Could not export the tray icon: ") + error.message());

  state->server = GObjectPtr<DbusmenuServer>::adopt(dbusmenu_server_new(kMenuPath));
  // Served at the same path that the Menu property reports.
  dbusmenu_server_set_root(state->server.get(), state->settings.menu->root());

  // Done after the object is exported, so whichever name the watcher link receives already leads
  // to a registered item.
  take_service_name(*state);
  state->link = WatcherLink::start(state->bus.get(), state->service_name);
  state->link->set_on_change(state->settings.on_shown_changed);
  return std::unique_ptr<SniItem>(new SniItem(std::move(state)));
}

}  // namespace ombrin::gtk
