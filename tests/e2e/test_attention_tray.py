"""The attention watcher and the tray, end to end: boards from a fixture daemon turn into the window
title, the tray item's tooltip and label, and notifications; the tray menu opens the window,
restarts the daemon and quits, running the daemon's own scripts from a checkout of the test's own."""

import json
import os
import unittest

from dbus_fakes import wait_until
from ombrin_e2e import (AUTOSTART, EMPTY_BOARD, OPEN, QUIT, RESTART, RESTARTING, STOPPING, OmbrinTestCase, SteppedDaemon,
                        daemon_checkout, link_pinned_node, read_text)

DEVELOPMENT_UPDATE = "Updates come with the installed app"

# Tells the fixture daemon, once per load, that the page was (re)loaded.
DAEMON_PAGE = """<!doctype html><meta charset="utf-8"><title>fixture daemon</title>
<script>fetch('/report', { method: 'POST', body: JSON.stringify({ name: 'loaded' }) });</script>"""


def script(name, status=0, prints="", waits=False, new_key=None):
    """A daemon script that notes in FIXTURE_DIR/ran that it ran, then optionally writes a new key,
    prints, waits until FIXTURE_DIR/release exists, and ends with status."""
    lines = [
        'import fs from "node:fs";',
        "const dir: string = process.env.FIXTURE_DIR ?? '';",
        f"fs.appendFileSync(dir + '/ran', {json.dumps(name + chr(10))});",
    ]
    if new_key:
        lines.append(f"fs.writeFileSync(process.env.QUORVANE_HOME + '/key', {json.dumps(new_key)});")
    if prints:
        lines.append(f"process.stdout.write({json.dumps(prints)});")
    if waits:
        # The deadline keeps a script that nobody releases from outliving the test.
        lines.append(
            "const deadline = Date.now() + 60000;\n"
            "const timer = setInterval(() => {\n"
            "  if (!fs.existsSync(dir + '/release') && Date.now() < deadline) return;\n"
            f"  clearInterval(timer);\n  process.exitCode = {status};\n"
            "}, 20);")
    else:
        lines.append(f"process.exitCode = {status};")
    return "\n".join(lines) + "\n"


class TrayTestCase(OmbrinTestCase):
    """Ombrin with a tray host (unless with_tray is false) and a notification server on its bus,
    adopting a fixture daemon."""

    with_tray = True

    def setUp(self):
        super().setUp()
        self.notifications = self.start_notification_server()
        if self.with_tray:
            self.watcher = self.start_tray_watcher()
        self.release_file = os.path.join(self.sandbox.root, "release")
        self.ran_file = os.path.join(self.sandbox.root, "ran")

    def start_with_daemon(self, board=EMPTY_BOARD, page=DAEMON_PAGE, env=None, **scripts):
        """Starts Ombrin (with env added to its environment) on the fixture daemon serving page, and
        waits for its page and tray item; answers (ombrin, daemon, tray), tray None without a tray host."""
        daemon = SteppedDaemon(self.sandbox.port, board, pages={"/": page})
        self.addCleanup(daemon.stop)
        self.sandbox.write_key(daemon.key)
        link_pinned_node(self.sandbox.home)
        repo = daemon_checkout(self.sandbox.root, {"main": script("main"), **scripts})
        # Runs after Ombrin is stopped: lets any script still waiting end on its own.
        self.addCleanup(self.release_scripts)
        ombrin = self.start(QUORVANE_REPO=repo, FIXTURE_DIR=self.sandbox.root, **(env or {}))
        self.wait_daemon_page(ombrin, daemon.key)
        daemon.report("loaded")
        if not self.with_tray:
            return ombrin, daemon, None
        return ombrin, daemon, self.tray_client(self.watcher, timeout=30)

    def release_scripts(self):
        open(self.release_file, "w").close()

    def scripts_ran(self):
        return read_text(self.ran_file).split()

    @staticmethod
    def page_loads(daemon):
        return sum(1 for report in list(daemon.reports) if report.get("name") == "loaded")

    def menu(self, tray):
        return [("-" if entry.is_separator else entry.text, entry.enabled) for entry in tray.menu_layout()]

    def assert_shows_count(self, tray, title, tooltip, label):
        wait_until(lambda: title in self.display.titles(), message=f"no window titled {title!r}: "
                                                                   f"{self.display.titles()}")
        wait_until(lambda: tray.tooltip_text() == tooltip, message=f"tooltip {tray.tooltip_text()!r}")
        wait_until(lambda: tray.label() == label, message=f"label {tray.label()!r}")


def ask(ident, stream, title):
    return {"id": ident, "streamId": stream, "title": title}


def stream(ident, name, state, **fields):
    return {"id": ident, "name": name, "state": state, **fields}


def assert_carries_the_app_icon(test, notification):
    """The installed icon by name where the icon theme has it, else the image itself."""
    if notification.app_icon:
        test.assertEqual(notification.app_icon, "dev.quorvane.app")
        return
    width, height, _stride, alpha, bits, channels, data = notification.hints["image-data"]
    test.assertEqual((width, height, alpha, bits, channels), (64, 64, True, 8, 4))
    test.assertTrue(data)


class AttentionTest(TrayTestCase):
    def test_count_and_notices_follow_the_boards(self):
        writer_asks = [ask("a1", "s1", "Pick a name"), ask("a2", "s1", "Approve the plan")]
        old_stall = stream("s5", "Old", "stalled", stateReason="Long gone")
        first = {"streams": [stream("s1", "Writer", "running"), old_stall], "asks": writer_asks}
        second = {
            "streams": [stream("s1", "Writer", "waiting", lastEventAt="w1", now="Wrote a chapter"), old_stall,
                        stream("s2", "Builder", "stalled"),
                        stream("s3", "Tester", "waiting", lastEventAt="t1", now="All green")],
            "asks": writer_asks + [ask("a3", "gone", "Check <this> & that")],
        }
        third = {
            "streams": [stream("s1", "Writer", "waiting", lastEventAt="w1", now="Wrote a chapter"),
                        stream("s2", "Builder", "stalled"),
                        stream("s3", "Tester", "waiting", lastEventAt="t1", now="All green")],
            "asks": [],
        }
        ombrin, daemon, tray = self.start_with_daemon(first)

        # The first board is only counted: what is pending at start is not announced.
        self.assert_shows_count(tray, "(2) Ombrin", "Ombrin: 2 need you", "2")

        daemon.serve(second)
        self.assert_shows_count(tray, "(3) Ombrin", "Ombrin: 3 need you", "3")
        self.notifications.wait_for_count(3)

        # The asks are answered; the Writer, waiting all along, is now announced as finished.
        daemon.serve(third)
        self.assert_shows_count(tray, "Ombrin", "Ombrin", "")
        # Applied twice: the Builder, stalled over three boards by then, is not announced again.
        daemon.wait_applied(times=2)

        shown = self.notifications.notifications
        self.assertEqual([(n.summary, n.body) for n in shown], [
            ("A Stream needs you", "Check &lt;this&gt; &amp; that"),
            ("Builder has stalled", "It stopped."),
            ("Tester has finished", "All green"),
            ("Writer has finished", "Wrote a chapter"),
        ])
        # The answered ask's notice is withdrawn; the Streams' stay, still in the state they were told for.
        wait_until(lambda: self.notifications.closed, message="the answered ask's notice stayed")
        self.assertEqual(self.notifications.closed, [shown[0].id])
        for notification in shown:
            self.assertEqual((notification.app_name, notification.replaces_id, notification.actions,
                              notification.hints["desktop-entry"], notification.expire_timeout),
                             ("Ombrin", 0, [], "dev.quorvane.app", -1))
            assert_carries_the_app_icon(self, notification)
        self.assertIsNone(ombrin.process.poll())


class NoticeTest(TrayTestCase):
    """Notices that open Ombrin where the server offers actions, servers that hang, and bursts."""

    def test_the_icon_carries_the_count_for_hosts_that_show_no_label(self):
        _ombrin, daemon, tray = self.start_with_daemon(EMPTY_BOARD)
        plain = tray.icon_pixmaps()
        daemon.serve({"streams": [], "asks": [ask("a1", "s1", "One"), ask("a2", "s1", "Two")]})
        marked = wait_until(lambda: tray.icon_pixmaps() != plain and tray.icon_pixmaps(),
                            message="the icon never carried the count")
        self.assertEqual([size for size, _, _ in marked], [size for size, _, _ in plain])
        self.assertTrue(all(now != before for (_, _, now), (_, _, before) in zip(marked, plain)))
        # Drawn into the icon only: a host that also drew an overlay would show it twice.
        self.assertEqual(tray.icon_pixmaps("OverlayIconPixmap"), [])
        daemon.serve(EMPTY_BOARD)
        wait_until(lambda: tray.icon_pixmaps() == plain, message="the plain icon never came back")
        self.assertEqual(tray.icon_pixmaps("OverlayIconPixmap"), [])

    def test_a_click_on_a_notice_brings_the_hidden_window_back(self):
        self.notifications.stop()
        self.notifications = self.start_notification_server(capabilities=["body", "actions"])
        ombrin, daemon, _tray = self.start_with_daemon({"streams": [], "asks": []})
        window = self.display.wait_window("Ombrin", mapped=True)
        self.display.request_close(window)
        wait_until(lambda: "Ombrin" not in self.display.titles(), message="the window did not hide")
        # What is pending on the first board is not announced: the ask comes later.
        daemon.wait_applied()
        daemon.serve({"streams": [], "asks": [ask("a1", "s1", "Look at this")]})
        [note] = self.notifications.wait_for_count(1)
        self.assertEqual(note.actions, ["default", "Open Ombrin"])
        self.notifications.invoke(note)
        wait_until(lambda: "(1) Ombrin" in self.display.titles(), message="the window did not come back")
        self.assertIsNone(ombrin.process.poll())

    def test_a_notification_server_that_hangs_never_stalls_the_count(self):
        self.notifications.stop()
        # Holds every reply for a minute: each notice waits for nothing on Ombrin's side.
        self.notifications = self.start_notification_server(hold_replies_until=1000, hold_timeout=60)
        _ombrin, daemon, tray = self.start_with_daemon({"streams": [], "asks": []})
        asks = []
        for count in range(1, 5):
            asks.append(ask(f"a{count}", "s1", f"Question {count}"))
            daemon.serve({"streams": [], "asks": list(asks)})
            self.assert_shows_count(tray, f"({count}) Ombrin", f"Ombrin: {count} need you", str(count))

    def test_a_burst_of_new_notices_is_told_as_a_few_and_a_count(self):
        _ombrin, daemon, _tray = self.start_with_daemon({"streams": [], "asks": []})
        daemon.wait_applied()
        daemon.serve({"streams": [], "asks": [ask(f"a{i}", "s1", f"Q{i}") for i in range(500)]})
        shown = self.notifications.wait_for_count(4)
        daemon.wait_applied(times=2)
        self.assertEqual([(n.summary, n.body) for n in self.notifications.notifications], [
            ("A Stream needs you", "Q0"), ("A Stream needs you", "Q1"), ("A Stream needs you", "Q2"),
            ("497 more need you", "Open Ombrin to see them all.")])
        self.assertEqual(len(shown), 4)


class NoTrayAttentionTest(TrayTestCase):
    with_tray = False

    def test_without_a_tray_the_window_title_still_follows_the_count(self):
        ombrin, daemon, _tray = self.start_with_daemon({"streams": [], "asks": [ask("a1", "s1", "Hello")]})
        wait_until(lambda: "(1) Ombrin" in self.display.titles(), message=f"titles {self.display.titles()}")
        daemon.serve({"streams": [], "asks": [ask("a1", "s1", "Hello"), ask("a2", "s1", "Again")]})
        wait_until(lambda: "(2) Ombrin" in self.display.titles(), message=f"titles {self.display.titles()}")
        self.notifications.wait_for(lambda n: (n.summary, n.body) == ("A Stream needs you", "Again"))
        self.assertIsNone(ombrin.process.poll())


class TrayMenuTest(TrayTestCase):
    def test_right_after_start_the_item_reads_its_development_texts(self):
        _ombrin, _daemon, tray = self.start_with_daemon()
        # Read at once: the update item never shows its build-time text on a development run.
        self.assertEqual(self.menu(tray), [(OPEN, True), (RESTART, True), (DEVELOPMENT_UPDATE, False),
                                           (AUTOSTART, False), ("-", True), (QUIT, True)])
        self.assertEqual(tray.tooltip_text(), "Ombrin")
        self.assertEqual(tray.label(), "")
        [(width, height, pixels)] = [pixmap for pixmap in tray.icon_pixmaps() if pixmap[0] == 128]
        self.assertEqual((width, height), (128, 128))

        def argb(x, y):
            offset = 4 * (y * width + x)
            return pixels[offset:offset + 4]
        self.assertEqual(argb(0, 0)[0], 0)
        self.assertEqual(argb(64, 64), bytes([255, 0xF7, 0xF8, 0xF9]))
        self.assertEqual(argb(20, 64), bytes([255, 0x0D, 0x0F, 0x11]))

    def test_restart_shows_its_busy_text_and_reopens_the_page_with_the_new_key(self):
        ombrin, _daemon, tray = self.start_with_daemon(restart=script("restart", waits=True,
                                                                        new_key="restarted-key"))

        tray.click(RESTART)
        tray.wait_for_menu_item(RESTARTING, enabled=False)
        self.assertIsNone(tray.menu_item(RESTART))
        self.release_scripts()

        tray.wait_for_menu_item(RESTART, enabled=True, timeout=30)
        # Only the key in the fragment changed, so the page sees a fragment navigation, not a reload.
        self.wait_daemon_page(ombrin, "restarted-key")
        self.assertEqual(self.scripts_ran(), ["restart"])
        self.assertEqual(self.notifications.notifications, [])

    def test_a_failed_restart_is_announced_and_the_item_comes_back(self):
        _ombrin, daemon, tray = self.start_with_daemon(restart=script("restart", status=1, prints="boom\n"))
        tray.click(RESTART)
        notice = self.notifications.wait_for(lambda n: n.summary == "The daemon could not be restarted")
        self.assertEqual(notice.body, "boom")
        tray.wait_for_menu_item(RESTART, enabled=True)
        self.assertEqual(self.scripts_ran(), ["restart"])
        self.assertEqual(len(self.notifications.notifications), 1)
        self.assertEqual(self.page_loads(daemon), 1)

    def test_quit_runs_the_stop_script_and_exits_0(self):
        ombrin, _daemon, tray = self.start_with_daemon(stop=script("stop", waits=True))
        tray.click(QUIT)
        tray.wait_for_menu_item(STOPPING, enabled=False)
        tray.click(STOPPING)
        wait_until(lambda: self.scripts_ran(), message="the stop script did not run")
        self.menu(tray)  # one more round trip through Ombrin's loop after the click
        self.assertIsNone(ombrin.process.poll())
        self.release_scripts()

        self.assertEqual(ombrin.wait_exit(), 0)
        self.assertEqual(self.scripts_ran(), ["stop"])
        self.assertEqual(self.notifications.notifications, [])

    def test_quit_when_the_daemon_does_not_stop_announces_it_and_still_exits_0(self):
        ombrin, _daemon, tray = self.start_with_daemon(stop=script("stop", status=1))
        tray.click(QUIT)
        self.assertEqual(ombrin.wait_exit(), 0)
        self.assertEqual([(n.summary, n.body) for n in self.notifications.notifications],
                         [("The daemon could not be stopped", "The daemon did not stop.")])
        self.assertEqual(self.scripts_ran(), ["stop"])

    def test_open_shows_the_hidden_window_on_the_same_page(self):
        ombrin, daemon, tray = self.start_with_daemon()
        window = self.display.wait_window("Ombrin", mapped=True)
        page = ombrin.page()

        self.display.request_close(window)
        self.display.wait_window("Ombrin", mapped=False)
        self.assertIsNone(ombrin.process.poll())

        tray.click(OPEN)
        self.display.wait_window("Ombrin", mapped=True)
        self.assertEqual(ombrin.page()["url"], page["url"])
        self.assertEqual(self.page_loads(daemon), 1)

    def test_clicks_on_disabled_items_are_ignored(self):
        _ombrin, _daemon, tray = self.start_with_daemon(restart=script("restart", waits=True))
        self.display.request_close(self.display.wait_window("Ombrin", mapped=True))
        self.display.wait_window("Ombrin", mapped=False)
        tray.click(RESTART)
        tray.wait_for_menu_item(RESTARTING, enabled=False)

        tray.click(RESTARTING)
        tray.click(DEVELOPMENT_UPDATE)
        # Clicks are handled in the order they came: once the window is back, the two before it were seen.
        tray.click(OPEN)
        self.display.wait_window("Ombrin", mapped=True)
        self.assertEqual(self.menu(tray), [(OPEN, True), (RESTARTING, False), (DEVELOPMENT_UPDATE, False),
                                           (AUTOSTART, False), ("-", True), (QUIT, True)])
        wait_until(lambda: self.scripts_ran(), message="the restart script did not run")

        self.release_scripts()
        tray.wait_for_menu_item(RESTART, enabled=True, timeout=30)
        self.assertEqual(self.scripts_ran(), ["restart"])


if __name__ == "__main__":
    unittest.main()
