"""The real window under Xvfb on a private bus: the local page, its reason line,
closing, a second start, and which pages may call the page commands."""

import os
import unittest

from dbus_fakes import wait_until
from ombrin_e2e import LOCAL_PAGE, STARTING, VERSION, FixtureDaemon, OmbrinTestCase


class ShellTest(OmbrinTestCase):
    def test_window_shows_the_local_page_while_the_daemon_starts(self):
        ombrin = self.start(QUORVANE_REPO=self.slow_daemon_repo())
        page = ombrin.wait_page(lambda p: p["url"] == LOCAL_PAGE)
        self.assertEqual(page["why"], STARTING)
        self.assertEqual(page["title"], "Ombrin")
        self.assertIn("ombrin", page["text"])
        wait_until(lambda: "Ombrin" in self.display.titles(), message="no window titled Ombrin")

    def test_a_reason_is_shown_as_literal_text(self):
        repo = os.path.join(self.sandbox.root, 'say "hi"\n\tto <b>markup</b> caf\u00e9')
        os.makedirs(repo)
        ombrin = self.start(QUORVANE_REPO=repo)
        expected = (f"The daemon's code is not at {repo}/packages/daemon/src/main.ts. "
                    "Set QUORVANE_REPO to the repo.")
        page = ombrin.wait_reason()
        self.assertEqual(page["why"], expected)
        self.assertIn("<b>markup</b>", page["text"])

    def test_closing_without_a_tray_ends_ombrin_with_status_0(self):
        ombrin = self.start(QUORVANE_REPO=self.slow_daemon_repo())
        window = self.display.wait_window("Ombrin")
        ombrin.wait_page(lambda p: p["url"] == LOCAL_PAGE)
        self.display.request_close(window)
        self.assertEqual(ombrin.wait_exit(), 0)

    def test_a_second_start_exits_0_and_brings_the_hidden_window_back(self):
        watcher = self.start_tray_watcher()
        repo = self.slow_daemon_repo()
        ombrin = self.start(QUORVANE_REPO=repo)
        watcher.wait_for_item(timeout=30)
        window = self.display.wait_window("Ombrin")
        ombrin.wait_page(lambda p: p["url"] == LOCAL_PAGE)
        self.display.request_close(window)
        wait_until(lambda: "Ombrin" not in self.display.titles(), message="the window did not hide")
        self.assertIsNone(ombrin.process.poll())

        second = self.start(QUORVANE_REPO=repo)
        self.assertEqual(second.wait_exit(), 0)
        wait_until(lambda: "Ombrin" in self.display.titles(), message="the window did not come back")
        page = ombrin.page()
        self.assertEqual(page["url"], LOCAL_PAGE)
        self.assertIsNone(ombrin.process.poll())


ADMISSION_PAGE = """<!doctype html><meta charset="utf-8"><title>fixture</title><body><script>
async function call(name) {
  let report;
  try {
    report = { name, ok: true, value: await window.ombrin.invoke('update_status') };
  } catch (error) {
    report = { name, ok: false, error: String(error) };
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(report) });
}
</script><script>%s</script></body>"""

TOP = """
call('top').then(() => {
  window.addEventListener('message', () => { location.href = 'http://localhost:' + location.port + '/other'; });
  const frame = document.createElement('iframe');
  frame.src = 'http://localhost:' + location.port + '/frame';
  document.body.appendChild(frame);
});"""
FRAME = "call('frame').then(() => parent.postMessage('done', '*'));"
OTHER = "call('localhost-top');"


class PageCommandTest(OmbrinTestCase):
    def test_only_pages_from_127_0_0_1_reach_the_commands(self):
        daemon = FixtureDaemon(self.sandbox.port, pages={
            "/": ADMISSION_PAGE % TOP, "/frame": ADMISSION_PAGE % FRAME, "/other": ADMISSION_PAGE % OTHER})
        self.addCleanup(daemon.stop)
        self.sandbox.write_key(daemon.key)
        ombrin = self.start()
        ombrin.wait_page(lambda p: p["url"].startswith(self.sandbox.daemon_address))
        self.assertEqual(ombrin.page()["url"], self.sandbox.daemon_page(daemon.key))

        top = daemon.report("top")
        self.assertTrue(top["ok"], top)
        self.assertEqual(list(top["value"]), ["current", "canUpdate", "available", "notes", "whenIdle",
                                              "installing", "error"])
        self.assertEqual(top["value"]["current"], VERSION)
        self.assertFalse(top["value"]["canUpdate"])
        self.assertIsNone(top["value"]["available"])

        frame = daemon.report("frame")
        self.assertFalse(frame["ok"], frame)
        self.assertIn("not allowed", frame["error"])
        other = daemon.report("localhost-top")
        self.assertFalse(other["ok"], other)
        self.assertIn("not allowed", other["error"])


if __name__ == "__main__":
    unittest.main()
