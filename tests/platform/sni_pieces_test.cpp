// The Linux tray menu, tray and notification text rules that need no bus.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tray_icon.h"
#include "platform/gtk/desktop_tray.h"
#include "platform/gtk/notifications.h"
#include "platform/gtk/sni_menu.h"

namespace ombrin::gtk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each entry's position becomes the child index the tests use: 0 open, 1 restart, 2 separator
// (empty id and label), 3 quit.
const std::vector<MenuEntry> kEntries = {{"open", "Open Ombrin"},
                                         {"restart", "Restart the daemon"},
                                         {"", ""},
                                         {"quit", "Quit Ombrin and stop the daemon"}};

// Runs what other threads queued for the main context (no loop runs in these tests).
void drain() {
  // Passing FALSE keeps each iteration non-blocking, so the loop ends as soon as an iteration
  // dispatches nothing.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Reads the root's children afresh on each call, so the result reflects the menu tree as it is
// now.
DbusmenuMenuitem* child(const SniMenu& menu, guint index) {
  return DBUSMENU_MENUITEM(g_list_nth_data(dbusmenu_menuitem_get_children(menu.root()), index));
}

// A missing label becomes an empty string, so EXPECT_EQ compares strings and never a null pointer.
std::string label(DbusmenuMenuitem* item) {
  const gchar* text = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
  return text ? text : "";
}

TEST(SniMenu, BuildsItemsAndSeparatorsInOrder) {
  auto menu = create_sni_menu(kEntries);
  ASSERT_TRUE(menu);
  ASSERT_EQ(g_list_length(dbusmenu_menuitem_get_children((*menu)->root())), 4u);
  EXPECT_EQ(label(child(**menu, 0)), "Open Ombrin");
  EXPECT_STREQ(dbusmenu_menuitem_property_get(child(**menu, 2), DBUSMENU_MENUITEM_PROP_TYPE), "separator");
  EXPECT_TRUE(dbusmenu_menuitem_property_get_bool(child(**menu, 1), DBUSMENU_MENUITEM_PROP_ENABLED));

  // item() finds entries by id; the separator's empty id and an id absent from kEntries both give
  // an empty handle.
  ASSERT_TRUE((*menu)->item("quit"));
  EXPECT_EQ((*menu)->item("quit")->id(), "quit");
  EXPECT_FALSE((*menu)->item(""));
  EXPECT_FALSE((*menu)->item("update"));
}

TEST(SniMenu, RefusesTwoItemsWithOneId) {
  // The error must name the repeated id.
  auto menu = create_sni_menu({{"open", "A"}, {"open", "B"}});
  ASSERT_FALSE(menu);
  EXPECT_THAT(menu.error(), HasSubstr("open"));
}

// The label and enabled flag are read only after drain; one underscore comes back doubled, so
// "snake_case" is stored as "snake__case".
TEST(SniMenu, ChangesLandOnTheMainContextWithUnderscoresShownLiterally) {
  auto menu = create_sni_menu(kEntries);
  ASSERT_TRUE(menu);
  auto item = (*menu)->item("restart");
  item->set_text("snake_case");
  item->set_enabled(false);
  drain();
  EXPECT_EQ(label(child(**menu, 1)), "snake__case");
  EXPECT_FALSE(dbusmenu_menuitem_property_get_bool(child(**menu, 1), DBUSMENU_MENUITEM_PROP_ENABLED));
}

TEST(SniMenu, ClicksReachTheHandlerOnlyForEnabledItems) {
  auto menu = create_sni_menu(kEntries);
  ASSERT_TRUE(menu);
  std::vector<std::string> clicks;
  (*menu)->set_click_handler([&](const std::string& id) { clicks.push_back(id); });
  // Emits the dbusmenu activation signal straight on the child at that index, with 0 as the
  // timestamp argument.
  auto click = [&](guint index) { g_signal_emit_by_name(child(**menu, index), "item-activated", 0u); };

  click(0);
  (*menu)->item("restart")->set_enabled(false);
  drain();
  // restart is disabled at this point, so this click is dropped; quit still records, and restart
  // records again once re-enabled, giving open, quit, restart.
  click(1);
  click(3);
  (*menu)->item("restart")->set_enabled(true);
  drain();
  click(1);
  EXPECT_THAT(clicks, ElementsAre("open", "quit", "restart"));
}

TEST(DesktopTray, CreationFailsClearly) {
  auto menu = create_sni_menu(kEntries);
  ASSERT_TRUE(menu);
  const std::uint8_t not_png[] = {'G', 'I', 'F', '8', '9', 'a'};
  struct Case {
    std::span<const std::uint8_t> png;
    MenuHandle menu;
    const char* error;
  };
  // The first case also has a null bus, yet expects the decode error, so a bad image is reported
  // before the missing bus; only the third case reaches the bus check.
  for (const Case& c : {Case{not_png, *menu, "Could not decode the tray image"},
                        Case{embedded::tray_icon_png, nullptr, "not built for the StatusNotifierItem tray"},
                        Case{embedded::tray_icon_png, *menu, "no session bus"}}) {
    TraySettings settings;
    settings.id = "main";
    settings.png = c.png;
    settings.menu = c.menu;
    auto tray = create_desktop_tray(nullptr, settings);
    ASSERT_FALSE(tray);
    EXPECT_THAT(tray.error(), HasSubstr(c.error));
  }
}

TEST(NotificationBody, EscapesMarkupOnlyWhereTheServerRendersIt) {
  struct Case {
    std::string body;
    bool markup;
    std::string expected;
  };
  // "&amp;" is escaped again to "&amp;amp;", so input is never treated as already escaped; the
  // invalid 0xff byte is replaced even when markup is off.
  for (const Case& c :
       {Case{"a & b <i>x</i> > c", true, "a &amp; b &lt;i&gt;x&lt;/i&gt; &gt; c"},
        Case{"a & b <i>x</i> > c", false, "a & b <i>x</i> > c"}, Case{"&amp;", true, "&amp;amp;"},
        Case{"", true, ""}, Case{"bad \xff byte", false, "bad \xef\xbf\xbd byte"}})
    EXPECT_EQ(notification_body(c.body, c.markup), c.expected) << c.body;
}

}  // namespace
}  // namespace ombrin::gtk
