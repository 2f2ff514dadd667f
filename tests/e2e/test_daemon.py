"""The installed Ombrin with the reference daemon under Xvfb: the per-user copies, the launch, the
daemon's page with its key, adoption of a running daemon, the readiness limit, and the tray's
restart and quit."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import unittest

from dbus_fakes import (DBUSMENU_INTERFACE, FakeNotificationServer, FakeStatusNotifierWatcher, SignalRecorder,
                        TrayClient, wait_until)
from ombrin_e2e import OmbrinTestCase, install_ombrin

VERSION = "0.1.62"
NODE_VERSION = "24.24.0"
DEMO_STREAMS = ("Release notes", "Inbox triage", "Nightly backup")
# The first Stream's opening line and the one that replaces it after 12 s of demo time.
DEMO_FIRST_LINE = "Reading the changes merged since the last release"
DEMO_SECOND_LINE = "Drafting the notes: 6 changes, 2 fixes"
DEMO_SPEED = 2
STALE_KEY = "This page does not hold the daemon's key."
RESTART = "Restart the daemon"
RESTARTING = "Restarting the daemon\u2026"
QUIT = "Quit Ombrin and stop the daemon"
STOPPING = "Stopping the daemon\u2026"
# The reference daemon and its runtime start in well under a second; these only bound a hang.
DAEMON_TIMEOUT = 30


# --------------------------------------------------------------------------- processes and ports

def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.3):
            return True
    except OSError:
        return False


def pids_running(fragment):
    """Pids of processes with an argument that contains fragment."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as source:
                arguments = source.read().split(b"\0")
        except OSError:
            continue
        if any(fragment.encode() in argument for argument in arguments):
            found.append(int(entry))
    return found


def process_alive(pid):
    """True while pid runs; a zombie left for its parent to reap counts as ended."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as source:
            return source.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def process_environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as source:
        pairs = [item.decode(errors="replace") for item in source.read().split(b"\0") if item]
    return dict(pair.split("=", 1) for pair in pairs if "=" in pair)


def listener_pid(port):
    """The pid whose socket listens on 127.0.0.1:port (IPv4), or None."""
    inodes = set()
    with open("/proc/net/tcp", encoding="ascii") as table:
        for line in table.readlines()[1:]:
            fields = line.split()
            _address, hex_port = fields[1].split(":")
            if int(hex_port, 16) == port and fields[3] == "0A":  # 0A: LISTEN
                inodes.add(f"socket:[{fields[9]}]")
    if not inodes:
        return None
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            descriptors = os.listdir(f"/proc/{entry}/fd")
            if any(os.readlink(f"/proc/{entry}/fd/{fd}") in inodes for fd in descriptors):
                return int(entry)
        except OSError:
            continue
    return None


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
        self.addCleanup(self.stop_daemons)
        self.copy_root = os.path.join(self.sandbox.local, "quorvane")
        self.daemon_copy = os.path.join(self.copy_root, "versions", VERSION)
        self.main_script = os.path.join(self.daemon_copy, "daemon", "main.mjs")
        self.key_file = os.path.join(self.sandbox.daemon_home, "key")

    def start_ombrin(self, **env):
        return self.start(self.executable, **env)

    def stop_daemons(self):
        """Stops every daemon of this sandbox: the daemon's own stop script, then SIGKILL for any
        process still running from the sandbox."""
        if port_open(self.sandbox.port):
            subprocess.run(
                [os.path.join(self.app_dir, "node", "node"), os.path.join(self.app_dir, "daemon", "stop.mjs")],
                env=self.sandbox.environment(self.bus, self.display), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False)
        for pid in pids_running(self.sandbox.root + os.sep):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def page_address(self, key):
        return f"http://127.0.0.1:{self.sandbox.port}/#key={key}"

    def read_key(self):
        try:
            with open(self.key_file, encoding="utf-8") as source:
                return source.read().strip()
        except OSError:
            return ""

    def wait_daemon_page(self, ombrin, key=None):
        """Waits until the window shows the daemon's page with the key of the key file (or key)."""
        def on_daemon_page(page):
            expected = key or self.read_key()
            return bool(expected) and page["url"] == self.page_address(expected)
        return ombrin.wait_page(on_daemon_page, timeout=DAEMON_TIMEOUT + 10,
                                message="the window never showed the daemon's page with its key")

    def daemon_pids(self):
        return [pid for pid in pids_running(self.main_script) if process_alive(pid)]

    def tray(self):
        """A tray watcher on the bus (start it before Ombrin); answers a function that gives the
        TrayClient once Ombrin's item registered."""
        watcher = FakeStatusNotifierWatcher(self.bus.address)
        self.addCleanup(watcher.stop)

        def client():
            return TrayClient(self.bus.address, *watcher.wait_for_item(timeout=30))
        return client

    def notifications(self):
        server = FakeNotificationServer(self.bus.address)
        self.addCleanup(server.stop)
        return server

    def test_the_installed_copy_runs_the_reference_daemon_from_its_per_user_copy(self):
        ombrin = self.start_ombrin()
        page = self.wait_daemon_page(ombrin)
        key = self.read_key()
        self.assertEqual(page["url"], self.page_address(key))
        self.assertEqual(page["title"], "Ombrin")

        self.assertTrue(os.path.isfile(self.main_script))
        for folder in ("web", "speech"):
            self.assertTrue(os.path.isdir(os.path.join(self.daemon_copy, folder)), folder)
        node = os.path.join(self.copy_root, "runtime", f"node-{NODE_VERSION}", "node")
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
        board = ombrin.wait_page(lambda p: all(name in p["text"] for name in DEMO_STREAMS), timeout=DAEMON_TIMEOUT,
                                 message="the daemon's page never showed the demo Streams")
        self.assertNotIn(STALE_KEY, board["text"])

    def test_a_second_run_adopts_the_daemon_that_the_first_left_running(self):
        first = self.start_ombrin()
        self.wait_daemon_page(first)
        key = self.read_key()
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
        self.assertEqual(self.read_key(), key)
        board = second.wait_page(lambda p: all(name in p["text"] for name in DEMO_STREAMS), timeout=DAEMON_TIMEOUT,
                                 message="the adopted daemon's page never showed the demo Streams")
        self.assertNotIn(STALE_KEY, board["text"])

    def test_a_port_that_listens_without_a_key_ends_in_the_reason_after_the_wait(self):
        listener = PlainListener(self.sandbox.port)
        self.addCleanup(listener.stop)
        ombrin = self.start_ombrin()
        ombrin.wait_page(lambda p: p["url"] == "ombrin://localhost/index.html")
        log = os.path.join(self.sandbox.daemon_home, "daemon.log")
        page = ombrin.wait_page(lambda p: p["why"] != "Starting the daemon.", timeout=70)
        self.assertEqual(page["why"], f"The daemon did not come up. Its output is in {log}.")
        self.assertEqual(page["url"], "ombrin://localhost/index.html")
        self.assertEqual(self.daemon_pids(), [], "a daemon was launched although the port listened")
        self.assertFalse(os.path.exists(self.key_file))

    def test_quitting_from_the_tray_stops_the_daemon_and_ends_ombrin_with_status_0(self):
        tray = self.tray()
        notifications = self.notifications()
        ombrin = self.start_ombrin(QUORVANE_DEMO="off")
        page = self.wait_daemon_page(ombrin)
        self.assertIn("Nothing needs you right now.", page["text"])
        self.assertIn("No Streams yet.", page["text"])
        daemon = listener_pid(self.sandbox.port)
        client = tray()
        quit_item = client.wait_for_menu_item(QUIT, enabled=True)
        history = MenuHistory(self.bus.address, quit_item)
        self.addCleanup(history.stop)

        client.click(QUIT)
        history.wait_for(STOPPING, False)
        self.assertEqual(ombrin.wait_exit(timeout=DAEMON_TIMEOUT), 0)
        self.assertFalse(port_open(self.sandbox.port), "the daemon's port is still open")
        self.assertFalse(os.path.exists(self.key_file), "the key file is still there")
        wait_until(lambda: not process_alive(daemon), timeout=DAEMON_TIMEOUT,
                   message="the daemon's process is still running")
        self.assertEqual(notifications.notifications, [])

    def test_restarting_from_the_tray_reopens_the_page_on_a_new_daemon(self):
        tray = self.tray()
        notifications = self.notifications()
        ombrin = self.start_ombrin(QUORVANE_DEMO_SPEED=str(DEMO_SPEED))
        self.wait_daemon_page(ombrin)
        old_key = self.read_key()
        old_daemon = listener_pid(self.sandbox.port)
        # Only a page that reads boards with the new key can show the opening line of a fresh demo once
        # the old demo has moved past it.
        ombrin.wait_page(lambda p: DEMO_SECOND_LINE in p["text"] and DEMO_FIRST_LINE not in p["text"],
                         timeout=DAEMON_TIMEOUT, message="the demo never moved on")
        client = tray()
        restart_item = client.wait_for_menu_item(RESTART, enabled=True)
        history = MenuHistory(self.bus.address, restart_item)
        self.addCleanup(history.stop)

        client.click(RESTART)
        history.wait_for(RESTARTING, False)
        history.wait_for_last(RESTART, True, timeout=DAEMON_TIMEOUT + 10)
        self.assertTrue(client.wait_for_menu_item(RESTART, enabled=True))

        new_key = self.read_key()
        self.assertTrue(new_key)
        self.assertNotEqual(new_key, old_key)
        new_daemon = listener_pid(self.sandbox.port)
        self.assertIsNotNone(new_daemon)
        self.assertNotEqual(new_daemon, old_daemon)
        self.assertFalse(process_alive(old_daemon), "the old daemon still runs")
        self.assertEqual(self.daemon_pids(), [new_daemon])

        page = ombrin.wait_page(
            lambda p: p["url"] == self.page_address(new_key) and DEMO_FIRST_LINE in p["text"],
            timeout=DAEMON_TIMEOUT, message="the page did not read the new daemon's board with the new key")
        self.assertNotIn(STALE_KEY, page["text"])
        failures = [n for n in notifications.notifications
                    if n.summary in ("The daemon could not be restarted", "Ombrin")]
        self.assertEqual(failures, [])
        self.assertIsNone(ombrin.process.poll())


if __name__ == "__main__":
    unittest.main()
