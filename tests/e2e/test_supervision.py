"""Ombrin keeps watch over the daemon it launched, end to end: a daemon killed by a signal comes back with
its page and its polling, and only what is new is told; one that ends well is left stopped until the user
starts it; a quit while it starts stops what was started; a page whose process dies is shown again; and a
setting that keeps Ombrin and the daemon apart is said so. The daemon is a small Node.js program of the
test's own, run from a checkout of the test's own, so Ombrin launches it as it launches the real one."""

import json
import os
import signal
import unittest

from dbus_fakes import wait_until
from ombrin_e2e import (QUIT, LOCAL_PAGE, OmbrinTestCase, daemon_checkout, link_pinned_node, process_alive,
                        read_text)

NOT_RUNNING = "Ombrin: the daemon is not running"
START = "Start the daemon"
RESTART = "Restart the daemon"
PAGE_TEXT = "The fixture daemon's page."

# Listens after FIXTURE_LISTEN_AFTER_MS with a key of its own, serves the board in FIXTURE_BOARD to that
# key, notes each start in FIXTURE_DIR/starts, and ends with success when asked to (SIGTERM).
MAIN = """
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
const home: string = process.env.QUORVANE_HOME ?? "";
const port = Number(process.env.QUORVANE_PORT);
const key = crypto.randomBytes(8).toString("hex");
fs.writeFileSync(home + "/daemon.pid", String(process.pid));
fs.appendFileSync(process.env.FIXTURE_DIR + "/starts", process.pid + "\\n");
process.on("SIGTERM", () => process.exit(0));
const server = http.createServer((request, response) => {
  if ((request.url ?? "").startsWith("/api/board")) {
    if (request.headers["x-quorvane-key"] !== key) {
      response.statusCode = 401;
      return response.end("{}");
    }
    response.setHeader("content-type", "application/json");
    return response.end(fs.readFileSync(process.env.FIXTURE_BOARD ?? ""));
  }
  response.setHeader("content-type", "text/html; charset=utf-8");
  response.end("<!doctype html><title>fixture daemon</title><p>The fixture daemon's page.</p>");
});
setTimeout(() => server.listen(port, "127.0.0.1", () => fs.writeFileSync(home + "/key", key)),
           Number(process.env.FIXTURE_LISTEN_AFTER_MS ?? 0));
setTimeout(() => process.exit(0), 300000);
"""

# As the real stop script: nothing to do when nothing listens, else the daemon is asked to end.
STOP = """
import fs from "node:fs";
import net from "node:net";
const socket = net.connect(Number(process.env.QUORVANE_PORT), "127.0.0.1");
socket.on("connect", () => {
  socket.end();
  process.kill(Number(fs.readFileSync(process.env.QUORVANE_HOME + "/daemon.pid", "utf8")), "SIGTERM");
});
socket.on("error", () => console.log("No daemon is running."));
"""


def board(*ask_ids):
    return {"streams": [{"id": "s", "name": "Writer", "state": "waiting"}],
            "asks": [{"id": ident, "streamId": "s", "title": f"Question {ident}"} for ident in ask_ids]}


class SupervisionTest(OmbrinTestCase):
    def setUp(self):
        super().setUp()
        self.notifications = self.start_notification_server()
        self.watcher = self.start_tray_watcher()
        self.repo = daemon_checkout(self.sandbox.root, {"main": MAIN, "stop": STOP})
        link_pinned_node(self.sandbox.home)
        self.board_file = os.path.join(self.sandbox.root, "board.json")
        self.serve(board())
        self.addCleanup(self.end_sandbox_processes)

    def serve(self, value):
        with open(self.board_file + ".new", "w", encoding="utf-8") as out:
            json.dump(value, out)
        os.replace(self.board_file + ".new", self.board_file)

    def start_ombrin(self, **env):
        return self.start(QUORVANE_REPO=self.repo, FIXTURE_BOARD=self.board_file, FIXTURE_DIR=self.sandbox.root,
                          **env)

    def starts(self):
        return [int(pid) for pid in read_text(os.path.join(self.sandbox.root, "starts")).split()]

    def daemon_pid(self):
        return int(read_text(os.path.join(self.sandbox.daemon_home, "daemon.pid")))

    def asks_told(self):
        return [n for n in self.notifications.notifications if n.summary.endswith("needs you")]

    def test_a_daemon_killed_by_a_signal_comes_back_with_its_page_and_only_new_asks_are_told(self):
        self.serve(board("a", "b"))
        ombrin = self.start_ombrin()
        first_key = self.wait_daemon_page(ombrin)["url"].rsplit("=", 1)[1]
        client = self.tray_client(self.watcher, timeout=30)
        wait_until(lambda: self.display.titles() == ["(2) Ombrin"], message="the count never showed")

        os.kill(self.daemon_pid(), signal.SIGKILL)
        # Nothing of it is shown as live: the count goes, and the window says what happened.
        down = ombrin.wait_page(lambda p: p["url"] == LOCAL_PAGE and "stopped unexpectedly" in (p["why"] or ""))
        self.assertEqual(down["why"], "The daemon stopped unexpectedly. Starting it again\u2026")
        self.notifications.wait_for(lambda n: n.summary == "The daemon stopped unexpectedly")

        # Started again by Ombrin, with a key of its own: its page and its count are back.
        wait_until(lambda: len(self.starts()) == 2, timeout=30, message="the daemon was not started again")
        page = self.wait_daemon_page(ombrin)
        self.assertNotEqual(page["url"].rsplit("=", 1)[1], first_key)
        self.assertIn(PAGE_TEXT, page["text"])
        wait_until(lambda: self.display.titles() == ["(2) Ombrin"], timeout=30, message="the count never came back")
        wait_until(lambda: client.tooltip_text() == "Ombrin: 2 need you", message="the tooltip never came back")

        # The asks it had before are not told again; a new one is, once.
        self.serve(board("a", "b", "c"))
        told = wait_until(lambda: self.asks_told(), timeout=30, message="the new ask was never told")
        self.assertEqual([n.body for n in told], ["Question c"])
        self.assertEqual(len([n for n in self.notifications.notifications
                              if n.summary == "The daemon stopped unexpectedly"]), 1)
        self.assertIsNone(ombrin.process.poll())

    def test_a_daemon_that_ends_well_stays_stopped_until_the_user_starts_it(self):
        ombrin = self.start_ombrin()
        self.wait_daemon_page(ombrin)
        client = self.tray_client(self.watcher, timeout=30)
        client.wait_for_menu_item(RESTART, enabled=True)

        os.kill(self.daemon_pid(), signal.SIGTERM)
        page = ombrin.wait_page(lambda p: p["url"] == LOCAL_PAGE and p["why"] != "Starting the daemon.")
        self.assertEqual(page["why"], "The daemon stopped. Start it from the tray.")
        wait_until(lambda: client.tooltip_text() == NOT_RUNNING, message="the tooltip still says it runs")
        client.wait_for_menu_item(START, enabled=True)
        self.assertEqual(len(self.starts()), 1)

        client.click(START)
        self.wait_daemon_page(ombrin)
        self.assertEqual(len(self.starts()), 2)
        client.wait_for_menu_item(RESTART, enabled=True)

    def test_a_daemon_that_stops_answering_is_told_and_taken_up_again_when_it_answers(self):
        ombrin = self.start_ombrin()
        self.wait_daemon_page(ombrin)
        client = self.tray_client(self.watcher, timeout=30)
        pid = self.daemon_pid()
        os.kill(pid, signal.SIGSTOP)
        self.addCleanup(lambda: process_alive(pid) and os.kill(pid, signal.SIGCONT))

        ombrin.wait_page(lambda p: p["url"] == LOCAL_PAGE and p["why"] == "The daemon does not answer.", timeout=60)
        wait_until(lambda: client.tooltip_text() == "Ombrin: the daemon does not answer")
        self.notifications.wait_for(lambda n: n.summary == "The daemon does not answer")

        os.kill(pid, signal.SIGCONT)
        self.wait_daemon_page(ombrin)
        # The same daemon, not a new one; and its notice went with the outage.
        wait_until(lambda: not [n for n in self.notifications.on_screen if n.summary == "The daemon does not answer"],
                   message="the notice of the outage stayed")
        self.assertEqual(self.starts(), [pid])

    def test_a_quit_while_the_daemon_starts_stops_the_daemon_it_started(self):
        ombrin = self.start_ombrin(FIXTURE_LISTEN_AFTER_MS="3000")
        client = self.tray_client(self.watcher, timeout=30)
        wait_until(lambda: self.starts(), message="the daemon was never launched")
        client.click(QUIT)
        self.assertEqual(ombrin.wait_exit(timeout=60), 0)
        daemon = self.starts()[0]
        wait_until(lambda: not process_alive(daemon), timeout=30, message="the daemon was left running")

    def test_a_page_whose_process_dies_is_shown_again_and_a_second_death_is_told(self):
        ombrin = self.start_ombrin()
        self.wait_daemon_page(ombrin)

        def web_processes():
            found = []
            for entry in os.listdir("/proc"):
                if not entry.isdigit():
                    continue
                try:
                    status = read_text(f"/proc/{entry}/status")
                    comm = read_text(f"/proc/{entry}/comm").strip()
                except OSError:
                    continue
                if comm.startswith("WebKitWebProces") and f"PPid:\t{ombrin.process.pid}\n" in status:
                    found.append(int(entry))
            return found

        for attempt in range(2):
            pids = wait_until(web_processes, message="no web process")
            for pid in pids:
                os.kill(pid, signal.SIGKILL)
            wait_until(lambda: not any(process_alive(pid) for pid in pids), message="the web process lives on")
            os.remove(self.sandbox.page_file)
            if attempt == 0:
                page = self.wait_daemon_page(ombrin)
                self.assertIn(PAGE_TEXT, page["text"])
        page = ombrin.wait_page(lambda p: p["url"] == LOCAL_PAGE and p["why"] != "Starting the daemon.")
        self.assertEqual(page["why"], "The daemon's page stopped working twice within a minute. "
                                      "Choose Open Ombrin in the tray to load it again.")

    def test_a_setting_that_keeps_ombrin_and_the_daemon_apart_is_shown_and_nothing_is_launched(self):
        for variable, value, reason in (
                ("QUORVANE_PORT", "0", 'QUORVANE_PORT is set to "0", which is no port Ombrin can meet the daemon '
                                       'on. Set it to a port from 1 to 65535, or unset it.'),
                ("QUORVANE_HOME", "", "QUORVANE_HOME is set but empty. Set it to a folder, or unset it.")):
            with self.subTest(variable=variable):
                if os.path.exists(self.sandbox.page_file):
                    os.remove(self.sandbox.page_file)
                ombrin = self.start_ombrin(**{variable: value})
                page = ombrin.wait_reason()
                self.assertEqual(page["why"], reason)
                self.assertEqual(self.starts(), [])
                ombrin.stop()


if __name__ == "__main__":
    unittest.main()
