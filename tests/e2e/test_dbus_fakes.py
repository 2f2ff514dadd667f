"""Checks the D-Bus fakes themselves, talking to them with gdbus and Gio as a program would.

Run: python3 -m unittest -v test_dbus_fakes   (from tests/e2e, with the system's python3)
"""

import subprocess
import threading
import unittest

from gi.repository import Gio, GLib

import dbus_fakes as fakes


def gdbus_call(bus, destination, path, method, *arguments):
    return subprocess.run(
        ["gdbus", "call", "--address", bus.address, "--dest", destination, "--object-path", path,
         "--method", method, "--", *arguments],
        capture_output=True, text=True, timeout=fakes.DEFAULT_TIMEOUT, check=True).stdout.strip()


class PrivateBusTest(unittest.TestCase):
    def test_starts_reachable_and_stops(self):
        bus = fakes.PrivateBus()
        try:
            connection = bus.connect()
            self.assertTrue(connection.get_unique_name().startswith(":"))
            self.assertEqual(bus.environment({})["DBUS_SESSION_BUS_ADDRESS"], bus.address)
            self.assertFalse(bus.has_owner(fakes.NOTIFICATIONS_NAME))
        finally:
            bus.stop()
        with self.assertRaises(GLib.Error):
            fakes.connect(bus.address)

    def test_activates_no_service_of_the_machine(self):
        with fakes.PrivateBus() as bus:
            # On the user's session bus these names may be activatable; here nothing answers.
            with self.assertRaises(subprocess.CalledProcessError):
                gdbus_call(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")

    def test_start_private_bus_returns_address_and_stop(self):
        address, stop = fakes.start_private_bus()
        try:
            fakes.connect(address)
        finally:
            stop()


class NotificationServerTest(fakes.BusTestCase):
    def test_answers_information_and_capabilities(self):
        with fakes.FakeNotificationServer(self.bus.address, capabilities=["body"]) as server:
            info = gdbus_call(self.bus, fakes.NOTIFICATIONS_NAME, fakes.NOTIFICATIONS_PATH,
                              "org.freedesktop.Notifications.GetServerInformation")
            self.assertIn("ombrin-test-notifications", info)
            caps = gdbus_call(self.bus, fakes.NOTIFICATIONS_NAME, fakes.NOTIFICATIONS_PATH,
                              "org.freedesktop.Notifications.GetCapabilities")
            self.assertEqual(caps, "(['body'],)")
            self.assertEqual(server.capability_requests, 1)

    def test_records_every_field_of_notify(self):
        with fakes.FakeNotificationServer(self.bus.address) as server:
            reply = gdbus_call(self.bus, fakes.NOTIFICATIONS_NAME, fakes.NOTIFICATIONS_PATH,
                               "org.freedesktop.Notifications.Notify", "App", "7", "icon", "Title", "Body & <b>",
                               "['a', 'b']", "{'urgency': <byte 1>}", "-1")
            self.assertEqual(reply, "(uint32 1,)")
            [note] = server.wait_for_count(1)
            self.assertEqual(
                (note.app_name, note.replaces_id, note.app_icon, note.summary, note.body, note.actions,
                 note.hints, note.expire_timeout),
                ("App", 7, "icon", "Title", "Body & <b>", ["a", "b"], {"urgency": 1}, -1))
            self.assertTrue(note.sender.startswith(":"))
            gdbus_call(self.bus, fakes.NOTIFICATIONS_NAME, fakes.NOTIFICATIONS_PATH,
                       "org.freedesktop.Notifications.CloseNotification", "1")
            fakes.wait_until(lambda: server.closed == [1])

    def test_held_replies_show_that_callers_overlap(self):
        with fakes.FakeNotificationServer(self.bus.address, hold_replies_until=2) as server:
            replies = []

            def send(title):
                connection = self.bus.connect()
                replies.append(connection.call_sync(
                    fakes.NOTIFICATIONS_NAME, fakes.NOTIFICATIONS_PATH, "org.freedesktop.Notifications", "Notify",
                    GLib.Variant("(susssasa{sv}i)", ("A", 0, "", title, "", [], {}, -1)),
                    None, Gio.DBusCallFlags.NONE, 20000, None).unpack())

            first = threading.Thread(target=send, args=("one",))
            first.start()
            server.wait_for_count(1)
            self.assertEqual(replies, [])  # held until the second arrives
            send("two")
            first.join(fakes.DEFAULT_TIMEOUT)
            self.assertEqual(sorted(replies), [(1,), (2,)])
            self.assertEqual(server.most_pending, 2)

    def test_held_replies_are_released_after_the_hold_timeout(self):
        with fakes.FakeNotificationServer(self.bus.address, hold_replies_until=2, hold_timeout=0.2) as server:
            reply = gdbus_call(self.bus, fakes.NOTIFICATIONS_NAME, fakes.NOTIFICATIONS_PATH,
                               "org.freedesktop.Notifications.Notify", "A", "0", "", "T", "", "[]", "{}", "-1")
            self.assertEqual(reply, "(uint32 1,)")
            self.assertEqual(server.most_pending, 1)

    def test_a_second_server_cannot_take_the_name(self):
        with fakes.FakeNotificationServer(self.bus.address):
            with self.assertRaises(RuntimeError):
                fakes.FakeNotificationServer(self.bus.address)


ITEM_XML = """<node><interface name="org.kde.StatusNotifierItem">
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="XAyatanaLabel" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <signal name="NewToolTip"/>
</interface>
<interface name="com.canonical.dbusmenu">
  <method name="GetLayout">
    <arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/>
    <arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/>
  </method>
  <method name="Event">
    <arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
    <arg type="u" direction="in"/>
  </method>
</interface></node>"""


class HandWrittenItem(fakes.ServiceThread):
    """A minimal tray item written against the protocol, to check the client side."""

    def __init__(self, address):
        self.events = []
        super().__init__(address)

    def _setup(self, connection):
        node = Gio.DBusNodeInfo.new_for_xml(ITEM_XML)
        connection.register_object("/StatusNotifierItem", node.interfaces[0], None, self._property, None)
        connection.register_object("/Menu", node.interfaces[1], self._menu_call, None, None)

    def _property(self, connection, sender, path, interface, name):
        return {
            "ToolTip": GLib.Variant("(sa(iiay)ss)", ("", [], "Tip", "")),
            "XAyatanaLabel": GLib.Variant("s", "(2)"),
            "IconPixmap": GLib.Variant("a(iiay)", [(1, 1, b"\xff\x01\x02\x03")]),
            "ItemIsMenu": GLib.Variant("b", True),
            "Menu": GLib.Variant("o", "/Menu"),
        }[name]

    def _menu_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "GetLayout":
            child = lambda i, props: GLib.Variant("(ia{sv}av)", (i, props, []))  # noqa: E731
            root = (0, {"children-display": GLib.Variant("s", "submenu")}, [
                child(1, {"label": GLib.Variant("s", "Open")}),
                child(2, {"type": GLib.Variant("s", "separator")}),
                child(3, {"label": GLib.Variant("s", "Snake__case"), "enabled": GLib.Variant("b", False)}),
            ])
            invocation.return_value(GLib.Variant("(u(ia{sv}av))", (5, root)))
        else:
            ident, event, _data, stamp = parameters.unpack()
            with self._lock:
                self.events.append((ident, event, stamp))
            invocation.return_value(None)


class WatcherAndClientTest(fakes.BusTestCase):
    def setUp(self):
        super().setUp()
        self.watcher = self.start_tray_watcher()

    def watcher_property(self, name):
        return gdbus_call(self.bus, fakes.WATCHER_NAME, fakes.WATCHER_PATH, "org.freedesktop.DBus.Properties.Get",
                          fakes.WATCHER_NAME, name)

    def test_registration_by_bus_name_or_path(self):
        self.assertEqual(self.watcher_property("IsStatusNotifierHostRegistered"), "(<true>,)")
        self.assertEqual(self.watcher_property("ProtocolVersion"), "(<0>,)")
        signals = fakes.SignalRecorder(self.bus.address, interface=fakes.WATCHER_NAME)
        self.addCleanup(signals.stop)
        item = HandWrittenItem(self.bus.address)
        self.addCleanup(item.stop)
        name = item.connection.get_unique_name()
        self.watcher.run_on_loop(lambda: None)
        item.connection.call_sync(fakes.WATCHER_NAME, fakes.WATCHER_PATH, fakes.WATCHER_NAME,
                                  "RegisterStatusNotifierItem", GLib.Variant("(s)", (name,)), None,
                                  Gio.DBusCallFlags.NONE, 5000, None)
        self.assertEqual(self.watcher.wait_for_item(), (name, "/StatusNotifierItem"))
        signals.wait_for("StatusNotifierItemRegistered", (f"{name}/StatusNotifierItem",))
        self.assertEqual(self.watcher_property("RegisteredStatusNotifierItems"),
                         f"(<['{name}/StatusNotifierItem']>,)")

        item.connection.call_sync(fakes.WATCHER_NAME, fakes.WATCHER_PATH, fakes.WATCHER_NAME,
                                  "RegisterStatusNotifierItem", GLib.Variant("(s)", ("/Other",)), None,
                                  Gio.DBusCallFlags.NONE, 5000, None)
        self.assertEqual(self.watcher.registrations[-1], fakes.RegisteredItem(name, "/Other", name, "/Other"))

        item.stop()  # its connection leaves the bus
        self.watcher.wait_for_no_item()
        signals.wait_for("StatusNotifierItemUnregistered")

    def test_client_reads_item_and_menu_and_clicks(self):
        item = HandWrittenItem(self.bus.address)
        self.addCleanup(item.stop)
        client = fakes.TrayClient(self.bus.address, item.connection.get_unique_name())
        self.assertEqual(client.tooltip_text(), "Tip")
        self.assertEqual(client.label(), "(2)")
        self.assertEqual(client.icon_pixmaps(), [(1, 1, b"\xff\x01\x02\x03")])
        self.assertTrue(client.property("ItemIsMenu"))
        self.assertEqual(client.menu_path(), "/Menu")

        layout = client.menu_layout()
        self.assertEqual([(e.id, e.text, e.enabled, e.type) for e in layout],
                         [(1, "Open", True, "standard"), (2, "", True, "separator"),
                          (3, "Snake_case", False, "standard")])
        self.assertEqual(client.wait_for_menu_item("Snake_case", enabled=False).id, 3)
        with self.assertRaises(TimeoutError):
            client.wait_for_menu_item("Snake_case", enabled=True, timeout=0.1)

        client.click("Open", timestamp=9)
        client.click("Snake_case")  # disabled items can still be clicked, as with a real server
        fakes.wait_until(lambda: len(item.events) == 2)
        self.assertEqual(item.events, [(1, "clicked", 9), (3, "clicked", 0)])
        with self.assertRaises(LookupError):
            client.click("Missing")


class WaitUntilTest(unittest.TestCase):
    def test_returns_the_first_truthy_value(self):
        calls = iter([0, None, "yes"])
        self.assertEqual(fakes.wait_until(lambda: next(calls), interval=0), "yes")

    def test_times_out_with_the_message_or_the_last_error(self):
        with self.assertRaisesRegex(TimeoutError, "never"):
            fakes.wait_until(lambda: False, timeout=0.05, message="never")

        def broken():
            raise KeyError("gone")

        with self.assertRaises(KeyError):
            fakes.wait_until(broken, timeout=0.05)


if __name__ == "__main__":
    unittest.main()
