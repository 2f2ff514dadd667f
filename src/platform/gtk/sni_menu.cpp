/*
 * Builds a dbusmenu tree from the entries and keeps one state record per item, shared by the
 * dbusmenu signal handler and by every MenuItem handle that item() returns. Changes made through a
 * handle are posted to the main context captured at build time, and each one updates both the
 * dbusmenu property and the cached text, enabled and checked fields. For a menu the item shows
 * itself, entries(), opening() and click() read that same cache. Clicks from either route reach
 * the click handler only for an enabled item, and the root's about-to-show signal runs the opening
 * handler.
 */
#include "platform/gtk/sni_menu.h"

#include "base/text.h"
#include "platform/gtk/glib_handles.h"
#include "platform/gtk/main_context.h"

namespace ombrin::gtk {

// Shared by the menu and its items; touched on the main context only.
struct SniMenuShared {
  // The thread-default context at build time; every item holds its own reference to it as well.
  GMainContextPtr context;
  GObjectPtr<DbusmenuMenuitem> root;
  // Real items only: separators have no state here, so lookups by id never reach one.
  std::vector<std::shared_ptr<SniMenuItemState>> items;
  // Top to bottom, null for a separator.
  std::vector<std::shared_ptr<SniMenuItemState>> order;
  std::function<void(const std::string&)> on_click;
  std::function<void()> on_opening;
  gulong opening_handler = 0;

  ~SniMenuShared() {
    // Runs before the members are destroyed, so root is still valid here; disconnecting keeps
    // about-to-show from reaching this struct after it is freed, should root be held elsewhere.
    if (opening_handler) g_signal_handler_disconnect(root.get(), opening_handler);
  }
};

// One entry of the tree. Everything but `id` and `context` is main-context only.
struct SniMenuItemState {
  std::string id;
  std::string text;  // as given, without access-key escapes
  // Empty for an item built without a check mark.
  std::optional<bool> checked;
  GMainContextPtr context;
  GObjectPtr<DbusmenuMenuitem> item;
  gulong activated_handler = 0;
  // As the host was last told: the dbusmenu server delivers clicks on disabled items too.
  bool enabled = true;
  // Weak because the shared record owns this state through items: a strong pointer would form a
  // cycle, and neither would ever be freed.
  std::weak_ptr<SniMenuShared> menu;

  ~SniMenuItemState() {
    // The handler was given a raw pointer to this state, so it has to go with the state.
    if (activated_handler) g_signal_handler_disconnect(item.get(), activated_handler);
  }
};

namespace {

// In dbusmenu labels "_" marks an access key and "__" shows one underscore.
std::string label_without_access_keys(const std::string& text) {
  std::string label;
  for (char c : valid_utf8(text)) {
    label += c;
    // Doubling the underscore makes dbusmenu show it as typed: "a_b" becomes "a__b".
    if (c == '_') label += '_';
  }
  return label;
}

void set_check_mark(DbusmenuMenuitem* item, bool checked) {
  dbusmenu_menuitem_property_set_int(
      item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
      checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

gboolean on_about_to_show(DbusmenuMenuitem*, gpointer data) {
  auto* menu = static_cast<SniMenuShared*>(data);
  if (menu->on_opening) guarded([&] { menu->on_opening(); });
  return FALSE;  // the layout changes, if at all, through the items' own signals
}

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
  auto* state = static_cast<SniMenuItemState*>(data);
  // Goes by the state last sent to the host, so a click on a disabled item stops here.
  if (!state->enabled) return;
  // Handles keep an item's state alive, so this state can outlive the shared record; the lock then
  // fails and the click is dropped.
  auto menu = state->menu.lock();
  if (!menu || !menu->on_click) return;
  guarded([&] { menu->on_click(state->id); });
}

class SniMenuItem final : public MenuItem {
 public:
  explicit SniMenuItem(std::shared_ptr<SniMenuItemState> state) : state_(std::move(state)) {}

  const std::string& id() const override { return state_->id; }

  void set_text(const std::string& text) override {
    // The lambda holds its own reference to the state, so the handle may be dropped before the
    // change is carried out. The cache keeps the text as shown, and only the dbusmenu label gets
    // doubled underscores.
    post(state_->context.get(), [state = state_, shown = valid_utf8(text)] {
      state->text = shown;
      dbusmenu_menuitem_property_set(state->item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                     label_without_access_keys(shown).c_str());
    });
  }

  void set_enabled(bool enabled) override {
    post(state_->context.get(), [state = state_, enabled] {
      // Cached first, so the activation check and entries() agree with what the host is told.
      state->enabled = enabled;
      dbusmenu_menuitem_property_set_bool(state->item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, enabled);
    });
  }

  void set_checked(bool checked) override {
    post(state_->context.get(), [state = state_, checked] {
      if (!state->checked) return;  // an item made without a check mark keeps none
      state->checked = checked;
      set_check_mark(state->item.get(), checked);
    });
  }

 private:
  std::shared_ptr<SniMenuItemState> state_;
};

}  // namespace

SniMenu::SniMenu(std::shared_ptr<SniMenuShared> shared) : shared_(std::move(shared)) {}

SniMenu::~SniMenu() = default;

// Makes a new handle on each call; handles for the same id share one state. A separator's empty id
// matches nothing, since items holds no separators.
MenuItemHandle SniMenu::item(std::string_view id) const {
  for (const auto& state : shared_->items)
    if (state->id == id) return std::make_shared<SniMenuItem>(state);
  return nullptr;
}

DbusmenuMenuitem* SniMenu::root() const { return shared_->root.get(); }

void SniMenu::set_click_handler(std::function<void(const std::string&)> handler) {
  shared_->on_click = std::move(handler);
}

void SniMenu::set_opening_handler(std::function<void()> handler) { shared_->on_opening = std::move(handler); }

// Walks order rather than items to keep the sequence on screen; a separator becomes a default
// entry with an empty id, which PopupMenu::rebuild turns into a separator item.
std::vector<MenuEntryView> SniMenu::entries() const {
  std::vector<MenuEntryView> shown;
  for (const auto& state : shared_->order) {
    if (!state) {
      shown.emplace_back();
      continue;
    }
    shown.push_back({state->id, state->text, state->enabled, state->checked});
  }
  return shown;
}

void SniMenu::opening() const {
  if (shared_->on_opening) guarded(shared_->on_opening);
}

// Looks the id up instead of trusting the caller, so an unknown id or a disabled item does
// nothing; ids are unique, so the first match is the only one.
void SniMenu::click(const std::string& id) const {
  for (const auto& state : shared_->items)
    if (state->id == id && state->enabled && shared_->on_click)
      return guarded([&] { shared_->on_click(id); });
}

Result<std::shared_ptr<SniMenu>> create_sni_menu(const std::vector<MenuEntry>& entries) {
  auto shared = std::make_shared<SniMenuShared>();
  // Every later change made through an item handle is posted to this context.
  shared->context.reset(g_main_context_ref_thread_default());
  shared->root = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
  for (const auto& entry : entries) {
    auto item = GObjectPtr<DbusmenuMenuitem>::adopt(dbusmenu_menuitem_new());
    if (entry.id.empty()) {
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TYPE, "separator");
      dbusmenu_menuitem_child_append(shared->root.get(), item.get());
      // Null holds the separator's place in order without making it reachable through item() or
      // click().
      shared->order.push_back(nullptr);
      continue;
    }
    // A duplicate fails the whole build, and everything built so far is released along with
    // shared.
    for (const auto& existing : shared->items)
      if (existing->id == entry.id) return fail("Two menu items have the id " + entry.id + ".");
    dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_LABEL,
                                   label_without_access_keys(entry.text).c_str());
    // Starts enabled, as the state's enabled field does, so the host and the cache agree.
    dbusmenu_menuitem_property_set_bool(item.get(), DBUSMENU_MENUITEM_PROP_ENABLED, TRUE);
    // Only an entry whose checked field has a value gets a toggle type; that value sets the
    // initial mark.
    if (entry.checked) {
      dbusmenu_menuitem_property_set(item.get(), DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                     DBUSMENU_MENUITEM_TOGGLE_CHECK);
      set_check_mark(item.get(), *entry.checked);
    }
    dbusmenu_menuitem_child_append(shared->root.get(), item.get());

    auto state = std::make_shared<SniMenuItemState>();
    state->id = entry.id;
    state->text = valid_utf8(entry.text);
    state->checked = entry.checked;
    // A separate reference, so posting a change through a handle does not depend on the shared
    // record still existing.
    state->context.reset(g_main_context_ref(shared->context.get()));
    state->menu = shared;
    state->item = std::move(item);
    // The raw state pointer is the handler data; the state's destructor disconnects the handler,
    // so the handler never outlives the state.
    state->activated_handler = g_signal_connect(state->item.get(), DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                                                G_CALLBACK(on_item_activated), state.get());
    shared->order.push_back(state);
    shared->items.push_back(std::move(state));
  }
  // Connected after every item exists, with a raw pointer that the shared record's destructor
  // disconnects.
  shared->opening_handler = g_signal_connect(shared->root.get(), DBUSMENU_MENUITEM_SIGNAL_ABOUT_TO_SHOW,
                                             G_CALLBACK(on_about_to_show), shared.get());
  return std::make_shared<SniMenu>(std::move(shared));
}

}  // namespace ombrin::gtk
