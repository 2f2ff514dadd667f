"""What the desktop does around Ombrin: a second start in every state of the first, close requests at any
moment, tray hosts that come and go, and notification servers that click or hang."""

import os
import signal
import time
import unittest

from dbus_fakes import PrivateBus, wait_until
from ombrin_e2e import LOCAL_PAGE, Ombrin, OmbrinTestCase


class DesktopTestCase(OmbrinTestCase):
    def start_shown(self, **extra):
        """Starts Ombrin on the local page and waits until its window is on screen."""
        ombrin = self.start(QUORVANE_REPO=self.repo, **extra)
        window = self.display.wait_window("Ombrin", mapped=True)
        ombrin.wait_page(lambda p: p["url"] == LOCAL_PAGE)
        return ombrin, window

    def setUp(self):
        super().setUp()
        self.repo = self.slow_daemon_repo()


class SecondStartTest(DesktopTestCase):
    def test_a_second_start_while_the_first_hangs_ends_with_0_in_time(self):
        first, _ = self.start_shown()
        os.kill(first.process.pid, signal.SIGSTOP)
        self.addCleanup(lambda: first.process.poll() is None and os.kill(first.process.pid, signal.SIGCONT))
        started = time.monotonic()
        second = self.start(QUORVANE_REPO=self.repo)
        self.assertEqual(second.wait_exit(timeout=30), 0)
        self.assertLess(time.monotonic() - started, 20)
        self.assertIn("does not answer", second.output())

    def test_a_second_start_without_a_display_hands_over(self):
        self.start_tray_watcher()
        first, window = self.start_shown()
        self.display.request_close(window)
        wait_until(lambda: "Ombrin" not in self.display.titles(), message="the window did not hide")
        env = self.sandbox.environment(self.bus, self.display, QUORVANE_REPO=self.repo)
        env.pop("DISPLAY")
        second = Ombrin(env, self.sandbox)
        self.addCleanup(second.stop)
        self.assertEqual(second.wait_exit(), 0, second.output())
        wait_until(lambda: "Ombrin" in self.display.titles(), message="the window did not come back")
        self.assertIsNone(first.process.poll())


class RefusedRegistrationTest(OmbrinTestCase):
    def test_a_refused_single_instance_name_ends_with_101_and_says_why(self):
        with PrivateBus(deny_own=["dev.quorvane.app"]) as bus:
            ombrin = Ombrin(self.sandbox.environment(bus, self.display), self.sandbox)
            self.addCleanup(ombrin.stop)
            self.assertEqual(ombrin.wait_exit(), 101)
            output = ombrin.output()
            self.assertTrue(output.startswith("Ombrin could not start: "), output)


class CloseTest(DesktopTestCase):
    def test_a_close_right_after_the_window_appears_hides_it_to_the_tray(self):
        watcher = self.start_tray_watcher()
        for attempt in range(4):
            with self.subTest(attempt=attempt):
                ombrin = self.start(QUORVANE_REPO=self.repo)
                window = self.display.wait_window("Ombrin", mapped=True)
                self.display.request_close(window)
                wait_until(lambda: "Ombrin" not in self.display.titles(), message="the window did not hide")
                self.assertIsNone(ombrin.process.poll())
                watcher.wait_for_item()
                ombrin.stop()
                wait_until(lambda: not self.bus.has_owner("dev.quorvane.app"))

    def test_closing_ends_ombrin_when_no_tray_host_shows_the_icon(self):
        self.start_tray_watcher(host=False)
        ombrin, window = self.start_shown()
        self.display.request_close(window)
        self.assertEqual(ombrin.wait_exit(), 0)

    def test_a_watcher_that_comes_later_takes_the_icon_and_closing_then_hides(self):
        ombrin, window = self.start_shown()
        watcher = self.start_tray_watcher()
        self.wait_shown_by_host(watcher)
        self.display.request_close(window)
        wait_until(lambda: "Ombrin" not in self.display.titles(), message="the window did not hide")
        self.assertIsNone(ombrin.process.poll())

    def wait_shown_by_host(self, watcher):
        """Waits until the item registered and asked for a host, and the answer had time to arrive: a
        property read of the item is answered by Ombrin's main loop, after the host's answer."""
        tray = self.tray_client(watcher, timeout=30)
        wait_until(lambda: watcher.host_queries > 0, message="the item never asked for a tray host")
        tray.properties()


if __name__ == "__main__":
    unittest.main()
