"""Ombrin under a headless Wayland compositor, with no X display to fall back on: the local page, then
the daemon's page once it is ready, a second start that hands over, and a clean quit from the tray."""

import os
import shutil
import unittest

from ombrin_e2e import (EMPTY_BOARD, LOCAL_PAGE, QUIT, STARTING, Ombrin, SteppedDaemon, Weston, daemon_checkout,
                        link_pinned_node)
from test_attention_tray import DAEMON_PAGE, TrayTestCase, script


@unittest.skipUnless(shutil.which("weston"), "weston is not installed")
class WaylandTest(TrayTestCase):
    def setUp(self):
        super().setUp()
        self.weston = Weston()
        self.addCleanup(self.weston.stop)

    def start(self, executable=None, args=(), **extra):
        env = self.weston.environment(self.sandbox.environment(self.bus, self.display, **extra))
        ombrin = Ombrin(env, self.sandbox, executable, args)
        self.addCleanup(ombrin.stop)
        return ombrin

    def test_starts_shows_both_pages_hands_over_and_quits(self):
        link_pinned_node(self.sandbox.home)
        # A daemon that is launched but never comes up by itself: the local page stays until the fixture
        # daemon below takes the port.
        repo = daemon_checkout(self.sandbox.root, {"main": script("main", waits=True), "stop": script("stop")})
        self.addCleanup(self.release_scripts)
        ombrin = self.start(QUORVANE_REPO=repo, FIXTURE_DIR=self.sandbox.root)
        page = ombrin.wait_page(lambda p: p["url"] == LOCAL_PAGE and p["why"] == STARTING,
                                message="the local page never showed")
        self.assertEqual(page["visibility"], "visible", self.weston.output())

        daemon = SteppedDaemon(self.sandbox.port, EMPTY_BOARD, pages={"/": DAEMON_PAGE})
        self.addCleanup(daemon.stop)
        self.sandbox.write_key(daemon.key)
        self.wait_daemon_page(ombrin, daemon.key)
        tray = self.tray_client(self.watcher, timeout=30)

        second = self.start(QUORVANE_REPO=repo, FIXTURE_DIR=self.sandbox.root)
        self.assertEqual(second.wait_exit(), 0, second.output())
        self.assertIsNone(ombrin.process.poll())
        self.assertTrue(os.path.exists(self.weston.runtime_dir))

        tray.click(QUIT)
        self.assertEqual(ombrin.wait_exit(), 0, ombrin.output())
        self.assertIn("stop", self.scripts_ran())


if __name__ == "__main__":
    unittest.main()
