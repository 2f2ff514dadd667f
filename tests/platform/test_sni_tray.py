"""The StatusNotifierItem tray on a private bus, read and clicked the way a tray host does.

Drives tests/platform/probes/sni_probe.cpp (path in OMBRIN_SNI_PROBE); needs dbus_fakes and ombrin_e2e on
PYTHONPATH.
"""

import os
import queue
import shutil
import subprocess
import threading
import unittest

import dbus_fakes as fakes
from ombrin_e2e import Xvfb

PROBE = os.environ.get("OMBRIN_SNI_PROBE", "")


class Pixmap:
    """One IconPixmap entry: a square of ARGB32 in network order."""

    def __init__(self, width, data):
        self.width, self.data = width, data

    def argb(self, x, y):
        offset = (y * self.width + x) * 4
        return tuple(self.data[offset:offset + 4])

    def rows(self, first, last):
        return self.data[first * self.width * 4:last * self.width * 4]

    def red_share(self, start):
        """The share of the square from (start, start) to the lower right corner that is opaque red."""
        span = range(start, self.width)
        red = sum(1 for x in span for y in span
                  if (lambda a, r, g, b: a == 0xFF and r > 0xB0 and max(g, b) < 0x80)(*self.argb(x, y)))
        return red / len(span) ** 2

    def light_mark(self):
        """How many pixels of the centre square show the light mark."""
        span = range(self.width * 3 // 8, self.width * 5 // 8 + 1)
        return sum(1 for x in span for y in span if min(self.argb(x, y)) >= 0xE0)

MENU = [("Open Ombrin", True, "standard"), ("Restart the daemon", True, "standard"),
        ("Check for updates", True, "standard"), ("Start Ombrin at login", True, "standard"),
        ("", True, "separator"), ("Quit Ombrin and stop the daemon", True, "standard")]


class Probe:
    """The probe process: lines it prints land in a queue; commands go to its stdin. A tray that a host
    stopped showing counts as shown no longer at once, unless grace_ms says otherwise."""

    def __init__(self, bus, *args, grace_ms=0, env=None):
        self.process = subprocess.Popen([PROBE, "--grace-ms", str(grace_ms), *args], env=env or bus.environment(),
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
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

    def no_line(self, timeout):
        """True when the probe printed nothing for timeout seconds."""
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            return True
        raise AssertionError(f"the probe printed {line!r}")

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

    def test_icon_pixmaps_are_the_tray_image_drawn_at_each_size_hosts_ask_for(self):
        pixmaps = self.tray.icon_pixmaps()
        sizes = [width for width, _, _ in pixmaps]
        self.assertLessEqual({16, 22, 24, 32, 48, 64}, set(sizes))
        for width, height, data in pixmaps:
            with self.subTest(size=width):
                self.assertEqual((height, len(data)), (width, width * width * 4))
                image = Pixmap(width, data)
                self.assertLess(image.argb(0, 0)[0], 0x20)  # a rounded, transparent corner
                self.assertEqual(image.argb(width // 2, 0), (0xFF, 0x0D, 0x0F, 0x11))
                self.assertEqual(image.argb(width // 2, width // 2), (0xFF, 0xF7, 0xF8, 0xF9))
                self.assertEqual(image.argb(width // 8, width // 2), (0xFF, 0x0D, 0x0F, 0x11))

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

    def test_the_badge_is_drawn_into_every_size_clear_of_the_light_mark_and_never_as_an_overlay(self):
        plain = {width: Pixmap(width, data) for width, _, data in self.tray.icon_pixmaps()}
        signals = fakes.SignalRecorder(self.bus.address, interface=fakes.ITEM_INTERFACE)
        self.addCleanup(signals.stop)

        for text in ["3", "3", "3", "99+"]:
            self.probe.send(f"badge {text}")
            marked = fakes.wait_until(lambda: self.marked_pixmaps(plain), message=f"no mark {text}")
            for width, image in marked.items():
                with self.subTest(badge=text, size=width):
                    # Red in the lower right corner, the upper third as it was, the light mark still showing.
                    self.assertGreater(image.red_share(width * 3 // 5), 0.25)
                    self.assertEqual(plain[width].red_share(width * 3 // 5), 0)
                    self.assertEqual(image.rows(0, width // 3), plain[width].rows(0, width // 3))
                    self.assertGreaterEqual(image.light_mark() / plain[width].light_mark(), 0.8)
            self.assertEqual(self.tray.icon_pixmaps("OverlayIconPixmap"), [])
            self.assertEqual(self.tray.property("OverlayIconName"), "")

        self.probe.send("badge ")
        fakes.wait_until(lambda: self.tray.icon_pixmaps() == [(w, w, p.data) for w, p in plain.items()],
                         message="the plain icon never came back")
        # Back at no mark, every image a host may have kept one in is signalled anew, and is empty.
        signals.wait_for("NewAttentionIcon")
        members = [member for member, _ in signals.signals]
        self.assertEqual(members.count("NewIcon"), 3, members)
        self.assertEqual((members.count("NewOverlayIcon"), members.count("NewStatus")), (1, 1), members)
        self.assertEqual((self.tray.icon_pixmaps("AttentionIconPixmap"), self.tray.property("Status")), ([], "Active"))

    def test_a_dimmed_icon_is_faded_with_the_badge_as_given(self):
        plain = {width: Pixmap(width, data) for width, _, data in self.tray.icon_pixmaps()}
        self.probe.send("dimmed 2")
        dimmed = fakes.wait_until(lambda: self.marked_pixmaps(plain), message="the icon never dimmed")
        for width, image in dimmed.items():
            with self.subTest(size=width):
                middle = width // 2
                alpha, red, green, blue = image.argb(middle, middle)
                self.assertLess(alpha, 0xC0)  # the light mark, faded
                self.assertLess(max(red, green, blue) - min(red, green, blue), 8)  # and grey
                self.assertGreater(image.red_share(width * 3 // 5), 0.25)  # the mark is not

    def marked_pixmaps(self, plain):
        """The pixmaps by size once every one differs from the plain ones; None before."""
        now = {width: Pixmap(width, data) for width, _, data in self.tray.icon_pixmaps()}
        if set(now) != set(plain) or any(now[w].data == plain[w].data for w in now):
            return None
        return now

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

    def test_activation_without_a_menu_of_its_own_asks_for_the_window(self):
        # No display here, so the item cannot show a menu: each activation is handed to the application.
        fakes.wait_until(self.tray.menu_layout)
        for method in ["Activate", "SecondaryActivate", "ContextMenu"]:
            with self.subTest(method):
                self.tray.call_item(method, 1, 2)
                self.assertEqual(self.probe.next_line(), "activate")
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

    def start_probe(self, grace_ms=0):
        probe = Probe(self.bus, grace_ms=grace_ms)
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

    def test_a_host_that_goes_counts_for_a_grace_period_but_none_before_the_first(self):
        probe, name = self.start_probe(grace_ms=1500)
        self.assertEqual(self.shown(probe), "shown 0")
        watcher = self.start_tray_watcher()
        self.assertEqual(watcher.wait_for_item(), (name, "/StatusNotifierItem"))
        fakes.wait_until(lambda: self.shown(probe) == "shown 1", message="the host was never noticed")
        watcher.stop()
        # The item learns at once that the watcher went, yet still counts as shown for a while.
        fakes.wait_until(lambda: not self.bus.has_owner(fakes.WATCHER_NAME))
        self.assertEqual(self.shown(probe), "shown 1")
        fakes.wait_until(lambda: self.shown(probe) == "shown 0", message="the grace never ended")


@unittest.skipUnless(PROBE and shutil.which("Xvfb"), "needs OMBRIN_SNI_PROBE and Xvfb")
class OwnMenuTest(fakes.BusTestCase):
    """On X11 a host that calls Activate instead of showing the dbusmenu gets the item's own menu, where it
    asked for it."""

    def setUp(self):
        super().setUp()
        self.display = Xvfb()
        self.addCleanup(self.display.stop)
        self.watcher = self.start_tray_watcher()
        self.probe = Probe(self.bus, "--gtk", env=self.bus.environment(DISPLAY=self.display.name, GDK_BACKEND="x11"))
        self.addCleanup(self.probe.stop)
        self.assertTrue(self.probe.next_line().startswith("ready "))
        self.tray = self.tray_client(self.watcher)

    def menu_window(self):
        """The geometry (x, y, width, height) of the popup menu on screen; None while there is none."""
        for window, _title, mapped in self.display.windows(titled=False):
            attributes = window.get_attributes()
            if mapped and attributes.override_redirect:
                geometry = window.get_geometry()
                if geometry.width > 50 and geometry.height > 50:
                    return geometry.x, geometry.y, geometry.width, geometry.height
        return None

    def test_activate_opens_the_menu_at_the_point_and_its_items_click(self):
        for method, x, y in [("Activate", 300, 200), ("SecondaryActivate", 900, 600)]:
            with self.subTest(method):
                self.tray.call_item(method, x, y)
                self.assertEqual(self.probe.next_line(), "opening")
                menu_x, menu_y, width, height = fakes.wait_until(self.menu_window, message="no menu showed")
                self.assertLessEqual(abs(menu_x - x) + abs(menu_y - y), 10)
                self.assertGreater(height, width // 4)
                # The first item is the open item, as in the dbusmenu.
                self.display.click(menu_x + width // 2, menu_y + 16)
                self.assertEqual(self.probe.next_line(), "click open")
                fakes.wait_until(lambda: self.menu_window() is None, message="the menu stayed")
        self.assertTrue(self.probe.no_line(0.3))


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
