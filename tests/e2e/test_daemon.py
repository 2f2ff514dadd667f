"""The installed Ombrin with the reference daemon under Xvfb: the per-user copies, the launch, the
daemon's page with its key, adoption of a running daemon, the readiness limit, the tray's
restart and quit, and starting at login."""

import os
import shlex
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import unittest

from dbus_fakes import DBUSMENU_INTERFACE, SignalRecorder, wait_until
from ombrin_e2e import (AUTOSTART, LOCAL_PAGE, OPEN, QUIT, RESTART, RESTARTING, STOPPING, VERSION, OmbrinTestCase,
                        install_ombrin, listener_pid, port_open, process_alive, process_environment,
                        processes_mentioning)

NODE_VERSION = "24.24.0"
DEMO_STREAMS = ("Release notes", "Inbox triage", "Nightly backup")
# The first Stream's opening line and the one that replaces it after 12 s of demo time.
DEMO_FIRST_LINE = "Reading the changes merged since the last release"
DEMO_SECOND_LINE = "Drafting the notes: 6 changes, 2 fixes"
DEMO_SPEED = 2
STALE_KEY = "This page does not hold the daemon's key."
# The reference daemon and its runtime start in well under a second; these only bound a hang.
DAEMON_TIMEOUT = 30


# --------------------------------------------------------------------------- fixtures of these tests

class PlainListener:
    """A TCP listener that accepts and drops connections, and never writes a key."""

    def __init__(self, port):
        self.socket = socket.socket()
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", port))
        self.socket.listen(16)
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.socket.accept()
            except OSError:
                return
            connection.close()

    def stop(self):
        self.socket.shutdown(socket.SHUT_RDWR)
        self.socket.close()
        self.thread.join(5)


class MenuHistory:
    """Every state a dbusmenu item went through, from the menu's property-change signals, so a
    short-lived state (a busy text) is seen even when no poll would catch it."""

    def __init__(self, address, item):
        self.item = item
        self.recorder = SignalRecorder(address, interface=DBUSMENU_INTERFACE, member="ItemsPropertiesUpdated")

    def states(self):
        """(label, enabled) after every change of the item, in order."""
        label, enabled = self.item.label, self.item.enabled
        seen = []
        for _member, (updated, removed) in self.recorder.signals:
            changed = False
            for ident, properties in updated:
                if ident == self.item.id:
                    label = properties.get("label", label)
                    enabled = properties.get("enabled", enabled)
                    changed = True
            for ident, names in removed:
                if ident == self.item.id and "enabled" in names:
                    enabled, changed = True, True  # a removed property falls back to its default
            if changed:
                seen.append((label, enabled))
        return seen

    def wait_for(self, label, enabled, timeout=DAEMON_TIMEOUT):
        return wait_until(lambda: (label, enabled) in self.states(), timeout,
                          message=f"the menu item never showed {label!r} (enabled={enabled}): {self.states()}")

    def wait_for_last(self, label, enabled, timeout=DAEMON_TIMEOUT):
        """Waits until the item's latest state is this one."""
        return wait_until(lambda: self.states()[-1:] == [(label, enabled)], timeout,
                          message=f"the menu item did not end at {label!r} (enabled={enabled}): {self.states()}")

    def stop(self):
        self.recorder.stop()


# --------------------------------------------------------------------------- the tests

class DaemonTest(OmbrinTestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="ombrin-e2e-install-")
        cls.app_dir = install_ombrin(cls.prefix)
        cls.executable = os.path.join(cls.app_dir, "ombrin")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def setUp(self):
        super().setUp()
        # Cleanups run last-in first-out: the daemon is stopped after Ombrin is gone and before the
        # sandbox is removed.
        self.addCleanup(self.end_sandbox_processes, self.app_dir)
        self.daemon_copy = self.sandbox.daemon_copy(VERSION)
        self.main_script = self.sandbox.daemon_script(VERSION)

    def start_ombrin(self, **env):
        return self.start(self.executable, **env)

    def wait_daemon_page(self, ombrin, key=None):
        return super().wait_daemon_page(ombrin, key, timeout=DAEMON_TIMEOUT + 10)

    def daemon_pids(self):
        return processes_mentioning(self.main_script)

    def assert_shows_demo_board(self, ombrin, message):
        """Waits for the demo's Streams on the daemon's page, which only a page with the key can read."""
        board = ombrin.wait_page(lambda p: all(name in p["text"] for name in DEMO_STREAMS), timeout=DAEMON_TIMEOUT,
                                 message=message)
        self.assertNotIn(STALE_KEY, board["text"])

    def click_recording_states(self, tray, text):
        """Clicks the enabled menu item showing text; answers the history of its states from the click on."""
        history = MenuHistory(self.bus.address, tray.wait_for_menu_item(text, enabled=True))
        self.addCleanup(history.stop)
        tray.click(text)
        return history

    def test_the_installed_copy_runs_the_reference_daemon_from_its_per_user_copy(self):
        ombrin = self.start_ombrin()
        page = self.wait_daemon_page(ombrin)
        key = self.sandbox.read_key()
        self.assertEqual(page["url"], self.sandbox.daemon_page(key))
        self.assertEqual(page["title"], "Ombrin")

        self.assertTrue(os.path.isfile(self.main_script))
        for folder in ("web", "speech"):
            self.assertTrue(os.path.isdir(os.path.join(self.daemon_copy, folder)), folder)
        node = os.path.join(self.sandbox.daemon_copies, "runtime", f"node-{NODE_VERSION}", "node")
        self.assertTrue(os.access(node, os.X_OK), node)
        self.assertTrue(os.path.isfile(os.path.join(self.sandbox.daemon_home, "daemon.log")))

        pids = self.daemon_pids()
        self.assertEqual(len(pids), 1, pids)
        self.assertEqual(listener_pid(self.sandbox.port), pids[0])
        with open(f"/proc/{pids[0]}/cmdline", "rb") as source:
            self.assertEqual(source.read().split(b"\0")[:2], [node.encode(), self.main_script.encode()])
        environment = process_environment(pids[0])
        self.assertEqual(environment.get("QUORVANE_VERSION"), VERSION)
        self.assertEqual(environment.get("QUORVANE_PORT"), str(self.sandbox.port))

        # The demo's Streams arrive with the first board the page fetches.
        self.assert_shows_demo_board(ombrin, "the daemon's page never showed the demo Streams")

    def test_a_second_run_adopts_the_daemon_that_the_first_left_running(self):
        first = self.start_ombrin()
        self.wait_daemon_page(first)
        key = self.sandbox.read_key()
        daemon = listener_pid(self.sandbox.port)
        self.assertIsNotNone(daemon)
        first.process.send_signal(signal.SIGKILL)
        first.wait_exit()
        self.assertTrue(port_open(self.sandbox.port), "the daemon ended with Ombrin")
        os.remove(self.sandbox.page_file)

        second = self.start_ombrin()
        self.wait_daemon_page(second, key)
        self.assertEqual(listener_pid(self.sandbox.port), daemon)
        self.assertEqual(self.daemon_pids(), [daemon])
        self.assertEqual(self.sandbox.read_key(), key)
        self.assert_shows_demo_board(second, "the adopted daemon's page never showed the demo Streams")

    def test_a_port_that_listens_without_a_key_ends_in_the_reason_after_the_wait(self):
        listener = PlainListener(self.sandbox.port)
        self.addCleanup(listener.stop)
        ombrin = self.start_ombrin()
        ombrin.wait_page(lambda p: p["url"] == LOCAL_PAGE)
        log = os.path.join(self.sandbox.daemon_home, "daemon.log")
        page = ombrin.wait_reason(timeout=70)
        self.assertEqual(page["why"], f"The daemon did not come up. Its output is in {log}.")
        self.assertEqual(page["url"], LOCAL_PAGE)
        self.assertEqual(self.daemon_pids(), [], "a daemon was launched although the port listened")
        self.assertFalse(os.path.exists(self.sandbox.key_file))

    def test_quitting_from_the_tray_stops_the_daemon_and_ends_ombrin_with_status_0(self):
        watcher = self.start_tray_watcher()
        notifications = self.start_notification_server()
        ombrin = self.start_ombrin(QUORVANE_DEMO="off")
        page = self.wait_daemon_page(ombrin)
        self.assertIn("Nothing needs you right now.", page["text"])
        self.assertIn("No Streams yet.", page["text"])
        daemon = listener_pid(self.sandbox.port)
        history = self.click_recording_states(self.tray_client(watcher, timeout=30), QUIT)
        history.wait_for(STOPPING, False)
        self.assertEqual(ombrin.wait_exit(timeout=DAEMON_TIMEOUT), 0)
        self.assertFalse(port_open(self.sandbox.port), "the daemon's port is still open")
        self.assertFalse(os.path.exists(self.sandbox.key_file), "the key file is still there")
        wait_until(lambda: not process_alive(daemon), timeout=DAEMON_TIMEOUT,
                   message="the daemon's process is still running")
        self.assertEqual(notifications.notifications, [])

    def test_restarting_from_the_tray_reopens_the_page_on_a_new_daemon(self):
        watcher = self.start_tray_watcher()
        notifications = self.start_notification_server()
        ombrin = self.start_ombrin(QUORVANE_DEMO_SPEED=str(DEMO_SPEED))
        self.wait_daemon_page(ombrin)
        old_key = self.sandbox.read_key()
        old_daemon = listener_pid(self.sandbox.port)
        # Only a page that reads boards with the new key can show the opening line of a fresh demo once
        # the old demo has moved past it.
        ombrin.wait_page(lambda p: DEMO_SECOND_LINE in p["text"] and DEMO_FIRST_LINE not in p["text"],
                         timeout=DAEMON_TIMEOUT, message="the demo never moved on")
        client = self.tray_client(watcher, timeout=30)
        history = self.click_recording_states(client, RESTART)
        history.wait_for(RESTARTING, False)
        history.wait_for_last(RESTART, True, timeout=DAEMON_TIMEOUT + 10)
        self.assertTrue(client.wait_for_menu_item(RESTART, enabled=True))

        new_key = self.sandbox.read_key()
        self.assertTrue(new_key)
        self.assertNotEqual(new_key, old_key)
        new_daemon = listener_pid(self.sandbox.port)
        self.assertIsNotNone(new_daemon)
        self.assertNotEqual(new_daemon, old_daemon)
        self.assertFalse(process_alive(old_daemon), "the old daemon still runs")
        self.assertEqual(self.daemon_pids(), [new_daemon])

        page = ombrin.wait_page(
            lambda p: p["url"] == self.sandbox.daemon_page(new_key) and DEMO_FIRST_LINE in p["text"],
            timeout=DAEMON_TIMEOUT, message="the page did not read the new daemon's board with the new key")
        self.assertNotIn(STALE_KEY, page["text"])
        failures = [n for n in notifications.notifications
                    if n.summary in ("The daemon could not be restarted", "Ombrin")]
        self.assertEqual(failures, [])
        self.assertIsNone(ombrin.process.poll())

    def test_start_at_login_writes_an_entry_whose_start_stays_in_the_tray(self):
        watcher = self.start_tray_watcher()
        self.start_notification_server()
        entry = os.path.join(self.sandbox.home, ".config", "autostart", "dev.quorvane.app.desktop")

        def check_mark(client):
            return client.wait_for_menu_item(AUTOSTART, enabled=True).properties.get("toggle-state")

        first = self.start_ombrin(QUORVANE_DEMO="off")
        self.wait_daemon_page(first)
        client = self.tray_client(watcher, timeout=30)
        self.assertEqual(check_mark(client), 0)
        client.click(AUTOSTART)
        wait_until(lambda: check_mark(client) == 1, message="the item was never checked")
        self.assertTrue(os.path.isfile(entry))
        with open(entry, encoding="utf-8") as source:
            [exec_line] = [line for line in source.read().splitlines() if line.startswith("Exec=")]
        self.assertEqual(shlex.split(exec_line[len("Exec="):]), [self.executable, "--autostart"])
        if shutil.which("desktop-file-validate"):
            self.assertEqual(subprocess.run(["desktop-file-validate", entry]).returncode, 0)
        first.process.send_signal(signal.SIGKILL)
        first.wait_exit()
        watcher.wait_for_no_item()

        # The start the entry makes: the page loads, the window stays in the tray until it is opened.
        at_login = self.start_ombrin(args=["--autostart"], QUORVANE_DEMO="off")
        self.wait_daemon_page(at_login)
        client = self.tray_client(watcher, timeout=30)
        self.assertEqual(check_mark(client), 1)
        self.assertNotIn("Ombrin", self.display.titles())
        client.click(OPEN)
        self.display.wait_window("Ombrin", mapped=True)
        client.click(AUTOSTART)
        wait_until(lambda: check_mark(client) == 0, message="the check mark never went")
        self.assertFalse(os.path.exists(entry))
        at_login.process.send_signal(signal.SIGKILL)
        at_login.wait_exit()

        # Without a tray host, the same start shows the window: it could not be brought back otherwise.
        watcher.stop()
        no_tray = self.start_ombrin(args=["--autostart"], QUORVANE_DEMO="off")
        self.wait_daemon_page(no_tray)
        self.display.wait_window("Ombrin", mapped=True)


if __name__ == "__main__":
    unittest.main()
