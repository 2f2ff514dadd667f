"""The StatusNotifierItem tray on a private bus, read and clicked the way a tray host does.

Drives tests/tray/probes/sni_probe.cpp (path in OMBRIN_SNI_PROBE); needs dbus_fakes on PYTHONPATH.
"""

import os
import queue
import shutil
import subprocess
import threading
import unittest

import dbus_fakes as fakes

PROBE = os.environ.get("OMBRIN_SNI_PROBE", "")

MENU = [("Open Ombrin", True, "standard"), ("Restart the daemon", True, "standard"),
        ("Check for updates", True, "standard"), ("Start Ombrin at login", True, "standard"),
        ("", True, "separator"), ("Quit Ombrin and stop the daemon", True, "standard")]


class Probe:
    """The probe process: lines it prints land in a queue; commands go to its stdin."""

    def __init__(self, bus):
        self.process = subprocess.Popen([PROBE], env=bus.environment(), stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        with self.process.stdout:
            for line in self.process.stdout:
                self.lines.put(line.rstrip("\n"))

    def next_line(self, timeout=fakes.DEFAULT_TIMEOUT):
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise TimeoutError(f"the probe printed nothing; stderr: {self.stop()}") from None

    def send(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def stop(self):
        """Ends the probe (closing its stdin) and answers what it wrote to stderr."""
        if not self.process.stdin.closed:
            self.process.stdin.close()
        try:
            self.process.wait(fakes.DEFAULT_TIMEOUT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise
        if self.process.stderr.closed:
            return ""
        errors = self.process.stderr.read()
        self.process.stderr.close()
        return errors


@unittest.skipUnless(PROBE, "OMBRIN_SNI_PROBE is not set")
class SniTrayTest(fakes.BusTestCase):
    def setUp(self):
        super().setUp()
        self.watcher = self.start_tray_watcher()
        self.probe = Probe(self.bus)
        self.addCleanup(self.probe.stop)
        ready = self.probe.next_line()
        self.assertTrue(ready.startswith("ready "), ready)
        self.service_name = ready.split(" ", 1)[1]
        self.tray = self.tray_client(self.watcher)

    def test_registers_under_its_own_name_at_the_default_path(self):
        [registration] = self.watcher.registrations
        self.assertEqual(registration.argument, self.service_name)
        self.assertRegex(self.service_name, r"^org\.kde\.StatusNotifierItem-\d+-1$")
        self.assertEqual((registration.service, registration.path), (self.service_name, "/StatusNotifierItem"))

    def test_properties(self):
        props = self.tray.properties()
        expected = {"Category": "ApplicationStatus", "Id": "main", "Title": "Ombrin", "Status": "Active",
                    "IconName": "", "ItemIsMenu": True, "XAyatanaLabel": "", "ToolTip": ("", [], "Ombrin", "")}
        self.assertEqual({k: props[k] for k in expected}, expected)
        self.assertTrue(props["Menu"].startswith("/"))

    def test_icon_pixmap_is_the_tray_image_in_network_order_argb(self):
        [(width, height, data)] = self.tray.icon_pixmaps()
        self.assertEqual((width, height, len(data)), (128, 128, 128 * 128 * 4))

        def argb(x, y):
            offset = (y * width + x) * 4
            return tuple(data[offset:offset + 4])

        self.assertEqual(argb(0, 0)[0], 0)  # transparent corner
        self.assertEqual(argb(64, 0), (0xFF, 0x0D, 0x0F, 0x11))
        self.assertEqual(argb(44, 44), (0xFF, 0xF7, 0xF8, 0xF9))
        self.assertEqual(argb(84, 84), (0xFF, 0xF7, 0xF8, 0xF9))
        self.assertEqual(argb(85, 84), (0xFF, 0x0D, 0x0F, 0x11))

    def test_menu_layout(self):
        layout = fakes.wait_until(self.tray.menu_layout)
        self.assertEqual([(e.text, e.enabled, e.type) for e in layout], MENU)

    def test_a_check_item_shows_its_state_and_the_menu_is_brought_up_to_date_before_it_opens(self):
        entry = fakes.wait_until(lambda: self.tray.menu_item("Start Ombrin at login"))
        self.assertEqual((entry.properties.get("toggle-type"), entry.properties.get("toggle-state")),
                         ("checkmark", 0))
        self.assertNotIn("toggle-type", self.tray.menu_item("Open Ombrin").properties)
        self.probe.send("check autostart 1")
        fakes.wait_until(lambda: self.tray.menu_item("Start Ombrin at login").properties.get("toggle-state") == 1,
                         message="the check mark never showed")
        self.tray.about_to_show()
        self.assertEqual(self.probe.next_line(), "opening")

    def test_the_badge_is_drawn_on_the_icon_and_given_as_its_overlay_only_when_it_changes(self):
        plain = self.tray.icon_pixmaps()
        self.assertEqual(self.tray.icon_pixmaps("OverlayIconPixmap"), [])
        signals = fakes.SignalRecorder(self.bus.address, interface=fakes.ITEM_INTERFACE)
        self.addCleanup(signals.stop)

        for _ in range(3):
            self.probe.send("badge 2")
        signals.wait_for("NewIcon")
        [(width, height, marked)] = self.tray.icon_pixmaps()
        self.assertEqual((width, height), plain[0][:2])
        self.assertNotEqual(marked, plain[0][2])
        # The mark sits in the lower right corner, red; the upper left is the icon as it was.
        corner = ((height * 7 // 8) * width + width * 7 // 8) * 4
        alpha, red, green, blue = marked[corner:corner + 4]
        self.assertEqual(alpha, 0xFF)
        self.assertGreater(red, 0xB0)
        self.assertLess(max(green, blue), 0x60)
        self.assertEqual(marked[:width * 4 * (height // 4)], plain[0][2][:width * 4 * (height // 4)])
        [(_, _, overlay)] = self.tray.icon_pixmaps("OverlayIconPixmap")
        self.assertEqual(overlay[0], 0)  # the overlay is clear outside the mark

        self.probe.send("badge 99+")
        fakes.wait_until(lambda: self.tray.icon_pixmaps()[0][2] != marked, message="the 99+ mark never showed")
        self.probe.send("badge ")
        fakes.wait_until(lambda: self.tray.icon_pixmaps() == plain, message="the plain icon never came back")
        self.assertEqual(self.tray.icon_pixmaps("OverlayIconPixmap"), [])
        # One signal of each per change, none for the repeats.
        fakes.wait_until(lambda: [m for m, _ in signals.signals].count("NewOverlayIcon") >= 3)
        members = [member for member, _ in signals.signals]
        self.assertEqual(members.count("NewIcon"), 3, members)
        self.assertEqual(members.count("NewOverlayIcon"), 3, members)

    def test_clicks_reach_the_handler_on_the_main_loop(self):
        fakes.wait_until(self.tray.menu_layout)
        for text, item_id in [("Open Ombrin", "open"), ("Quit Ombrin and stop the daemon", "quit")]:
            self.tray.click(text)
            self.assertEqual(self.probe.next_line(), f"click {item_id}")

    def test_changes_from_another_thread_reach_the_host_and_disabled_clicks_are_dropped(self):
        fakes.wait_until(self.tray.menu_layout)
        self.probe.send("enable restart 0")
        self.probe.send("text restart Restarting the daemon\u2026")
        self.tray.wait_for_menu_item("Restarting the daemon\u2026", enabled=False)

        self.tray.click("Restarting the daemon\u2026")
        self.tray.click("Open Ombrin")
        # Clicks are handled in order, so the disabled one would have come first.
        self.assertEqual(self.probe.next_line(), "click open")

        self.probe.send("enable restart 1")
        self.probe.send("text restart Restart the daemon")
        self.tray.wait_for_menu_item("Restart the daemon", enabled=True)
        self.tray.click("Restart the daemon")
        self.assertEqual(self.probe.next_line(), "click restart")

    def test_texts_show_literally(self):
        fakes.wait_until(self.tray.menu_layout)
        self.probe.send("text update snake_case & <b>")
        entry = self.tray.wait_for_menu_item("snake_case & <b>")
        self.assertEqual(entry.label, "snake__case & <b>")  # "_" would otherwise mark an access key

    def test_tooltip_and_label_follow_changes_with_signals(self):
        signals = fakes.SignalRecorder(self.bus.address, interface=fakes.ITEM_INTERFACE)
        self.addCleanup(signals.stop)
        self.probe.send("tooltip Ombrin: 2 need you")
        self.probe.send("title (2)")
        fakes.wait_until(lambda: self.tray.tooltip_text() == "Ombrin: 2 need you")
        fakes.wait_until(lambda: self.tray.label() == "(2)")
        signals.wait_for("NewToolTip")
        signals.wait_for("XAyatanaNewLabel", ("(2)", ""))
        self.probe.send("title ")
        fakes.wait_until(lambda: self.tray.label() == "")

    def test_only_changes_are_signalled(self):
        # Every host re-reads the item, pixmap and all, on each signal: a repeated text sends none.
        signals = fakes.SignalRecorder(self.bus.address, interface=fakes.ITEM_INTERFACE)
        self.addCleanup(signals.stop)
        for _ in range(3):
            self.probe.send("tooltip Ombrin: 1 need you")
            self.probe.send("title 1")
        self.probe.send("tooltip Ombrin")
        signals.wait_for("NewToolTip")
        fakes.wait_until(lambda: self.tray.tooltip_text() == "Ombrin")
        # The last change is through, so every signal the repeats could have sent is in.
        fakes.wait_until(lambda: [m for m, _ in signals.signals].count("NewToolTip") >= 2)
        members = [member for member, _ in signals.signals]
        self.assertEqual(members.count("NewToolTip"), 2, members)
        self.assertEqual(members.count("XAyatanaNewLabel"), 1, members)

    def test_activation_methods_answer_without_an_action(self):
        fakes.wait_until(self.tray.menu_layout)
        for method in ["Activate", "SecondaryActivate", "ContextMenu"]:
            self.tray.call_item(method, 1, 2)
        self.tray.call_item("Scroll", 1, "vertical", signature="(is)")
        self.tray.click("Open Ombrin")
        self.assertEqual(self.probe.next_line(), "click open")

    def test_registers_again_with_a_watcher_that_restarts(self):
        self.watcher.stop()
        watcher = self.start_tray_watcher()
        self.assertEqual(watcher.wait_for_item(), (self.service_name, "/StatusNotifierItem"))


@unittest.skipUnless(PROBE, "OMBRIN_SNI_PROBE is not set")
class FollowsTheWatcherTest(fakes.BusTestCase):
    """The item registers whenever a watcher appears, and counts as shown only while a host is there."""

    def start_probe(self):
        probe = Probe(self.bus)
        self.addCleanup(probe.stop)
        ready = probe.next_line()
        self.assertTrue(ready.startswith("ready "), ready)
        return probe, ready.split(" ", 1)[1]

    def shown(self, probe):
        probe.send("shown")
        return probe.next_line()

    def test_a_watcher_that_comes_later_gets_the_item(self):
        probe, name = self.start_probe()
        self.assertEqual(self.shown(probe), "shown 0")
        watcher = self.start_tray_watcher()
        self.assertEqual(watcher.wait_for_item(), (name, "/StatusNotifierItem"))
        fakes.wait_until(lambda: self.shown(probe) == "shown 1", message="the item never counted as shown")

    def test_a_watcher_that_exports_its_object_late_gets_the_item_on_a_later_try(self):
        probe, name = self.start_probe()
        watcher = fakes.FakeStatusNotifierWatcher(self.bus.address, export_delay=1.5)
        self.addCleanup(watcher.stop)
        self.assertEqual(watcher.wait_for_item(), (name, "/StatusNotifierItem"))
        self.assertGreater(watcher.attempts, 1)

    def test_shown_only_while_a_host_is_there(self):
        watcher = fakes.FakeStatusNotifierWatcher(self.bus.address, host=False)
        self.addCleanup(watcher.stop)
        probe, name = self.start_probe()
        self.assertEqual(watcher.wait_for_item(), (name, "/StatusNotifierItem"))
        self.assertEqual(self.shown(probe), "shown 0")
        watcher.set_host(True)
        fakes.wait_until(lambda: self.shown(probe) == "shown 1", message="the host was never noticed")
        watcher.set_host(False)
        fakes.wait_until(lambda: self.shown(probe) == "shown 0", message="the host's leaving was never noticed")
        watcher.set_host(True)
        fakes.wait_until(lambda: self.shown(probe) == "shown 1", message="the host was never noticed")
        watcher.stop()
        fakes.wait_until(lambda: self.shown(probe) == "shown 0", message="the watcher's leaving was never noticed")


REAL_WATCHER = shutil.which("status-notifier-watcher")


@unittest.skipUnless(PROBE and REAL_WATCHER, "needs OMBRIN_SNI_PROBE and Debian's status-notifier-watcher")
class RealWatcherTest(fakes.BusTestCase):
    """Debian's status-notifier-watcher takes its name before it exports its object; after it restarts
    the item must still end up registered with it."""

    def start_watcher(self):
        process = subprocess.Popen([REAL_WATCHER], env=self.bus.environment(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (process.kill(), process.wait()))
        return process

    def registered_items(self):
        connection = self.bus.connect()
        try:
            reply = connection.call_sync(
                "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
                fakes.GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")),
                None, fakes.Gio.DBusCallFlags.NONE, 2000, None)
            return list(reply.unpack()[0])
        except fakes.GLib.Error:
            return []
        finally:
            connection.close_sync(None)

    def test_the_item_comes_back_after_the_watcher_restarts(self):
        watcher = self.start_watcher()
        probe = Probe(self.bus)
        self.addCleanup(probe.stop)
        name = probe.next_line().split(" ", 1)[1]
        fakes.wait_until(lambda: any(name in item for item in self.registered_items()),
                         message="the item never registered with the real watcher")
        for _ in range(3):
            watcher.kill()
            watcher.wait()
            fakes.wait_until(lambda: not self.bus.has_owner("org.kde.StatusNotifierWatcher"))
            watcher = self.start_watcher()
            fakes.wait_until(lambda: any(name in item for item in self.registered_items()),
                             message="the item was lost when the watcher restarted")


if __name__ == "__main__":
    unittest.main()
