"""Ombrin on Debian's own tray hosts and notification server under Xvfb, checked on the screen as a user
sees it: gtk-sni-tray (a StatusNotifierItem host, with Debian's status-notifier-watcher), lxqt-panel (a host
that calls Activate on a left click, ItemIsMenu or not), trayer (an XEmbed tray, as i3bar, awesome and dwm's
systray are) and dunst. Also a start at login that comes before the panel, and the window on small and scaled
screens."""

import os
import shutil
import subprocess
import unittest

from Xlib import X

import dbus_fakes as fakes
from dbus_fakes import wait_until
from ombrin_e2e import EMPTY_BOARD, OPEN
from test_attention_tray import TrayTestCase, ask, stream

SNI_HOST = shutil.which("gtk-sni-tray-standalone")
LXQT_PANEL = shutil.which("lxqt-panel")
SNI_WATCHER = shutil.which("status-notifier-watcher")
TRAYER = shutil.which("trayer")
DUNST = shutil.which("dunst")

LIGHT_MARK = (0xF7, 0xF8, 0xF9)
# The hosts' bars lie along the bottom edge, below the window, which opens in the top left corner.
BAR_HEIGHT = 48


def is_badge_red(rgb):
    red, green, blue = rgb
    return red > 0xB0 and max(green, blue) < 0x70


class Screen:
    """What a region of the screen shows now, pixel by pixel."""

    def __init__(self, display, region):
        """region: (x, y, width, height), cut to the screen."""
        screen = display.connection().screen()
        x, y, width, height = region
        self.x, self.y = max(0, x), max(0, y)
        self.width = min(x + width, screen.width_in_pixels) - self.x
        self.height = min(y + height, screen.height_in_pixels) - self.y
        root = screen.root
        self.data = root.get_image(self.x, self.y, self.width, self.height, X.ZPixmap, 0xFFFFFFFF).data

    def rgb(self, x, y):
        """The colour at (x, y) of the screen."""
        offset = ((y - self.y) * self.width + (x - self.x)) * 4
        blue, green, red = self.data[offset:offset + 3]
        return red, green, blue

    def where(self, test):
        return [(x, y) for y in range(self.y, self.y + self.height) for x in range(self.x, self.x + self.width)
                if test(self.rgb(x, y))]


def bar(display):
    screen = display.connection().screen()
    return 0, screen.height_in_pixels - BAR_HEIGHT, screen.width_in_pixels, BAR_HEIGHT


def find_icon(display):
    """The box (x, y, size) of Ombrin's icon in the bar, found by its light mark, which spans the middle third
    of the icon; None while it is not there."""
    mark = Screen(display, bar(display)).where(lambda rgb: rgb == LIGHT_MARK)
    if len(mark) < 4:
        return None
    xs, ys = [x for x, _ in mark], [y for _, y in mark]
    side = max(max(xs) - min(xs), max(ys) - min(ys)) + 1
    size = round(side / 0.32)
    centre_x, centre_y = (min(xs) + max(xs) + 1) // 2, (min(ys) + max(ys) + 1) // 2
    return centre_x - size // 2, centre_y - size // 2, size


def badges(display, icon):
    """The badges drawn over the icon and around it: groups of red pixels at most two apart, which keeps a
    badge whose digit cuts across its red in one piece."""
    x, y, size = icon
    margin = size // 2
    red = set(Screen(display, (x - margin, y - margin, size + 2 * margin, size + 2 * margin)).where(is_badge_red))
    groups = []
    while red:
        todo, group = [red.pop()], []
        while todo:
            px, py = todo.pop()
            group.append((px, py))
            for near in ((px + dx, py + dy) for dx in range(-2, 3) for dy in range(-2, 3)):
                if near in red:
                    red.remove(near)
                    todo.append(near)
        if len(group) >= 3:  # not a stray pixel of antialiasing
            groups.append(group)
    return groups


class PanelTestCase(TrayTestCase):
    """Ombrin beside real desktop programs, which end with the test."""

    with_tray = False

    def run_program(self, *argv, **env):
        process = subprocess.Popen(argv, env=self.bus.environment(DISPLAY=self.display.name, GDK_BACKEND="x11", **env),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def end():
            if process.poll() is None:
                process.kill()
            process.wait()
        self.addCleanup(end)
        return process

    def icon(self, timeout=30):
        return wait_until(lambda: find_icon(self.display), timeout=timeout, message="no icon in the bar")

    def assert_one_badge_clear_of_the_mark(self, icon):
        groups = wait_until(lambda: badges(self.display, icon), message="no badge on the icon")
        self.assertEqual(len(groups), 1, f"{len(groups)} badges")
        x, y, size = icon
        # In the lower right corner, leaving the light mark to be seen.
        self.assertTrue(all(px >= x + size // 2 and py >= y + size // 2 for px, py in groups[0]), groups[0])
        self.assertIsNotNone(find_icon(self.display))

    def main_window(self, mapped):
        """Waits for Ombrin's window, whatever count its title shows, to be shown or hidden; answers it."""
        def found():
            match = self.display.window_titled(lambda title: title.endswith("Ombrin") and title != "ombrin")
            return match if match and match[1] == mapped else None
        return wait_until(found, message=f"the window was not {'shown' if mapped else 'hidden'}")[0]

    def close_to_tray(self, ombrin):
        self.display.request_close(self.main_window(mapped=True))
        self.main_window(mapped=False)
        self.assertIsNone(ombrin.process.poll())

    def open_through_menu(self, icon):
        """Left click on the icon, then the menu's first item, which opens the window."""
        x, y, size = icon
        self.display.click(x + size // 2, y + size // 2)
        menu_x, menu_y, width, _ = wait_until(self.menu_window, message="no menu on a left click")
        self.display.click(menu_x + width // 2, menu_y + 16)
        self.main_window(mapped=True)

    def menu_window(self):
        for window, _title, mapped in self.display.windows(titled=False):
            if mapped and window.get_attributes().override_redirect:
                geometry = window.get_geometry()
                if geometry.width > 100 and geometry.height > 100:
                    return geometry.x, geometry.y, geometry.width, geometry.height
        return None


def asks(*idents):
    return {"streams": [], "asks": [ask(ident, "s1", f"Question {ident}") for ident in idents]}


class HostTests:
    """What every StatusNotifierItem host shows, given start_panel()."""

    def test_one_badge_drawn_in_the_icon_and_the_menu_on_a_left_click(self):
        self.start_panel()
        ombrin, daemon, _ = self.start_with_daemon(EMPTY_BOARD)
        icon = self.icon()
        self.assertEqual(badges(self.display, icon), [])

        daemon.serve(asks("a1", "a2", "a3"))
        self.assert_one_badge_clear_of_the_mark(icon)

        self.close_to_tray(ombrin)
        self.open_through_menu(icon)

        daemon.serve(EMPTY_BOARD)
        wait_until(lambda: not badges(self.display, icon), message="the badge stayed at no open ask")


@unittest.skipUnless(SNI_HOST and SNI_WATCHER, "needs gtk-sni-tray-standalone and status-notifier-watcher")
class StatusNotifierHostTest(HostTests, PanelTestCase):
    def start_panel(self):
        watcher = self.run_program(SNI_WATCHER)
        wait_until(lambda: self.bus.has_owner(fakes.WATCHER_NAME), message="the watcher did not start")
        host = self.run_program(SNI_HOST, "--bottom", "--end", "--size", "32")
        return watcher, host

    def test_closing_while_the_panel_restarts_hides_the_window(self):
        watcher, host = self.start_panel()
        ombrin, _daemon, _ = self.start_with_daemon(EMPTY_BOARD)
        self.icon()
        for program in (host, watcher):
            program.kill()
            program.wait()
        wait_until(lambda: not self.bus.has_owner(fakes.WATCHER_NAME))
        self.close_to_tray(ombrin)
        self.start_panel()
        self.icon()
        self.assertIsNone(ombrin.process.poll())


LXQT_PANEL_CONF = """panels=panel1
[panel1]
plugins=statusnotifier
position=Bottom
panelSize=32
[statusnotifier]
type=statusnotifier
"""


@unittest.skipUnless(LXQT_PANEL, "needs lxqt-panel")
class LxqtPanelTest(HostTests, PanelTestCase):
    """lxqt-panel calls Activate on a left click and draws what the item gives, overlay included."""

    def start_panel(self):
        config = os.path.join(self.sandbox.root, "panel-config")
        os.makedirs(os.path.join(config, "lxqt"))
        with open(os.path.join(config, "lxqt", "panel.conf"), "w", encoding="utf-8") as out:
            out.write(LXQT_PANEL_CONF)
        panel = self.run_program(LXQT_PANEL, XDG_CONFIG_HOME=config, QT_QPA_PLATFORM="xcb")
        # Its status notifier area is its own watcher.
        wait_until(lambda: self.bus.has_owner(fakes.WATCHER_NAME), timeout=30, message="lxqt-panel did not start")
        return panel


@unittest.skipUnless(TRAYER, "needs trayer")
class XEmbedTrayTest(PanelTestCase):
    def start_tray(self):
        tray = self.run_program(TRAYER, "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height",
                                "32", "--SetDockType", "false", "--transparent", "false")
        connection = self.display.connection()
        selection = connection.intern_atom("_NET_SYSTEM_TRAY_S0")
        wait_until(lambda: connection.get_selection_owner(selection) != X.NONE, message="trayer did not start")
        return tray

    def test_the_icon_its_badge_and_its_menu_in_an_xembed_tray_and_closing_hides_there(self):
        self.start_tray()
        ombrin, daemon, _ = self.start_with_daemon(EMPTY_BOARD)
        icon = self.icon()
        self.close_to_tray(ombrin)
        daemon.serve(asks("a1", "a2"))
        self.assert_one_badge_clear_of_the_mark(icon)
        self.open_through_menu(icon)

    def test_the_icon_goes_to_a_watcher_that_comes_and_back_when_it_goes(self):
        self.start_tray()
        _ombrin, _daemon, _ = self.start_with_daemon(EMPTY_BOARD)
        self.icon()
        watcher = self.start_tray_watcher()
        watcher.wait_for_item()
        wait_until(lambda: find_icon(self.display) is None, message="the icon stayed in the XEmbed tray")
        watcher.stop()
        self.icon()


class AtLoginTest(PanelTestCase):
    """A start from the autostart entry, with the panel a few seconds later or never."""

    def start(self, executable=None, args=(), **extra):
        return super().start(executable, ("--autostart",), **extra)

    def window_shown(self):
        match = self.display.window_titled(lambda title: title == "Ombrin")
        return bool(match and match[1])

    def test_a_panel_that_comes_a_little_later_keeps_the_window_hidden(self):
        ombrin = self.start(QUORVANE_REPO=self.slow_daemon_repo())
        # The panel comes once Ombrin's icon is there.
        wait_until(lambda: self.bus.has_owner(f"org.kde.StatusNotifierItem-{ombrin.process.pid}-1"), timeout=30)
        watcher = self.start_tray_watcher()
        watcher.wait_for_item()
        # Ombrin waits for a tray a few seconds at most: past them the window has still not shown.
        with self.assertRaises(TimeoutError):
            wait_until(self.window_shown, timeout=12)
        self.assertIsNone(ombrin.process.poll())

    def test_with_no_panel_at_all_the_window_shows(self):
        ombrin = self.start(QUORVANE_REPO=self.slow_daemon_repo())
        self.display.wait_window("Ombrin", mapped=True, timeout=30)
        self.assertIsNone(ombrin.process.poll())


@unittest.skipUnless(DUNST, "needs dunst")
class NotificationServerTest(PanelTestCase):
    """dunst, with notices that stay until they are closed."""

    def setUp(self):
        super().setUp()
        self.notifications.stop()
        config = os.path.join(self.sandbox.root, "dunstrc")
        with open(config, "w", encoding="utf-8") as out:
            out.write("".join(f"[urgency_{level}]\ntimeout = 0\n" for level in ("low", "normal", "critical")))
        self.run_program(DUNST, "-config", config)
        wait_until(lambda: self.bus.has_owner(fakes.NOTIFICATIONS_NAME), message="dunst did not start")

    def displayed(self):
        done = subprocess.run(["dunstctl", "count", "displayed"], env=self.bus.environment(), capture_output=True,
                              text=True, timeout=10)
        return int(done.stdout.strip() or -1)

    def wait_displayed(self, count):
        wait_until(lambda: self.displayed() == count, message=f"dunst shows {self.displayed()}, not {count}")

    def test_notices_follow_their_subject(self):
        _ombrin, daemon, _ = self.start_with_daemon(EMPTY_BOARD)
        daemon.wait_applied()
        stalled = stream("s9", "Backup", "stalled", stateReason="Disk full")
        # Four new notices on one board are told as four.
        daemon.serve({"streams": [stalled], "asks": asks("a1", "a2", "a3")["asks"]})
        self.wait_displayed(4)
        # A daemon that restarted names the same asks anew: each old notice goes, none stacks up.
        daemon.serve({"streams": [stalled], "asks": asks("b1", "b2", "b3")["asks"]})
        daemon.wait_applied()
        self.wait_displayed(4)
        # Two asks answered, the Stream running again.
        daemon.serve({"streams": [stream("s9", "Backup", "running")], "asks": asks("b2")["asks"]})
        self.wait_displayed(1)


class WindowFitsTest(PanelTestCase):
    """The window, and the smallest it may be made, fit the screen: here one the full size fits."""

    scale = 1

    def test_the_window_fits_the_screen(self):
        width, height = (int(n) for n in self.screen.split("x"))
        self.start(QUORVANE_REPO=self.slow_daemon_repo(), GDK_SCALE=str(self.scale))
        window = self.display.wait_window("Ombrin", mapped=True)
        geometry, hints = window.get_geometry(), window.get_wm_normal_hints()
        for shown, room in [(geometry.width, width), (geometry.height, height), (hints.min_width, width),
                            (hints.min_height, height)]:
            self.assertLessEqual(shown, room)
        self.assertGreaterEqual(geometry.width, hints.min_width)
        self.assertGreaterEqual(geometry.height, hints.min_height)


class SmallScreenTest(WindowFitsTest):
    screen = "1280x720"


class ScaledScreenTest(WindowFitsTest):
    """At scale 2 the screen holds half as many logical pixels: less than the minimum asked for."""

    scale = 2

if __name__ == "__main__":
    unittest.main()
