"""A window hidden to the tray for long lets its page go, web process and all, and brings it back with
its key when shown; the count and the notices never depend on it. A page that holds what the user typed,
or that asks to stay, is kept."""

import os
import time
import unittest

from dbus_fakes import wait_until
from ombrin_e2e import LOCAL_PAGE, OPEN, RESTART
from test_attention_tray import TrayTestCase, ask, script

# How long the probed copy waits, hidden, before it lets the page go.
RELEASE_AFTER = 1.0

# Reports every load with a token of its own, and shows that token and the page's clock to the probe:
# a page brought back is a new load with a new token.
PAGE = """<!doctype html><meta charset="utf-8"><title>fixture daemon</title><body>
<p id="load"></p><p id="clock"></p>%s<script>
const token = Math.random().toString(36).slice(2);
document.getElementById('load').textContent = 'load ' + token;
const tick = () => { document.getElementById('clock').textContent = 'clock ' + Date.now(); };
tick();
setInterval(tick, 100);
fetch('/report', { method: 'POST', body: JSON.stringify({ name: 'loaded', token }) });
%s
</script></body>"""

# Pages that must stay while hidden: (name, markup, script).
KEPT_PAGES = [
    ("an edited input", '<input id="field" value="given">',
     "document.getElementById('field').value = 'typed';"),
    ("an edited textarea", '<textarea id="field">given</textarea>',
     "document.getElementById('field').value = 'typed';"),
    ("edited content", '<div id="field" contenteditable="true">given</div>',
     "const field = document.getElementById('field'); field.focus();"
     " document.execCommand('insertText', false, 'typed');"),
    ("a beforeunload handler that objects", "",
     "addEventListener('beforeunload', (event) => {"
     " navigator.sendBeacon('/report', JSON.stringify({ name: 'beforeunload' }));"
     " event.preventDefault(); event.returnValue = 'stay'; });"),
]


def field(page, name):
    """The value after `name ` in the page's text, or None."""
    for line in page["text"].splitlines():
        if line.startswith(name + " "):
            return line[len(name) + 1:]
    return None


class ReleaseTest(TrayTestCase):
    def start_on(self, markup="", page_script="", **scripts):
        """Ombrin on the fixture daemon serving a page of PAGE, with the short release delay; answers
        (ombrin, daemon, tray) once the page shows."""
        return self.start_with_daemon(page=PAGE % (markup, page_script),
                                      env={"OMBRIN_RELEASE_AFTER_MS": str(int(RELEASE_AFTER * 1000))}, **scripts)

    def web_processes(self, ombrin):
        """Pids of the web processes Ombrin runs now."""
        return [pid for pid in descendants(ombrin.process.pid) if executable_name(pid) == "WebKitWebProcess"]

    def hide(self):
        self.display.request_close(self.display.wait_window("Ombrin", mapped=True))
        self.display.wait_window("Ombrin", mapped=False)

    def test_hidden_for_long_the_page_goes_and_comes_back_with_its_key(self):
        ombrin, daemon, tray = self.start_on()
        first = ombrin.wait_page(lambda p: field(p, "load"))
        self.assertTrue(self.web_processes(ombrin))

        self.hide()
        ombrin.wait_page(lambda p: p.get("released"), message="the hidden page was never released")
        wait_until(lambda: not self.web_processes(ombrin), timeout=30, message="the web process stayed")

        # The count and the notices go on without the page; what the first board held is not announced.
        daemon.wait_applied()
        daemon.serve({"streams": [], "asks": [ask("a1", "s1", "Look at this")]})
        notice = self.notifications.wait_for(lambda n: n.summary != "", timeout=30)
        self.assertIn("Look at this", notice.summary + notice.body)
        self.display.wait_window("(1) Ombrin", mapped=False)
        wait_until(lambda: tray.tooltip_text() == "Ombrin: 1 need you", message="the tooltip kept its count")
        self.assertEqual(tray.label(), "1")
        self.assertTrue(ombrin.page().get("released"))

        tray.click(OPEN)
        self.display.wait_window("(1) Ombrin", mapped=True)
        again = self.wait_daemon_page(ombrin, daemon.key)
        self.assertFalse(again.get("released"))
        self.assertNotEqual(field(ombrin.wait_page(lambda p: field(p, "load")), "load"), field(first, "load"))
        self.assertTrue(self.web_processes(ombrin))

    def test_a_new_address_while_released_is_the_one_the_page_comes_back_with(self):
        ombrin, _daemon, tray = self.start_on(restart=script("restart", new_key="restarted-key"))
        self.hide()
        ombrin.wait_page(lambda p: p.get("released"), message="the hidden page was never released")

        tray.click(RESTART)
        tray.wait_for_menu_item(RESTART, enabled=True, timeout=30)
        self.assertEqual(self.scripts_ran(), ["restart"])
        self.assertTrue(ombrin.page().get("released"))

        tray.click(OPEN)
        self.display.wait_window("Ombrin", mapped=True)
        self.wait_daemon_page(ombrin, "restarted-key")

    def test_the_local_page_comes_back_with_its_reason_line(self):
        repo = os.path.join(self.sandbox.root, "no daemon here")
        os.makedirs(repo)
        ombrin = self.start(QUORVANE_REPO=repo, OMBRIN_RELEASE_AFTER_MS=str(int(RELEASE_AFTER * 1000)))
        tray = self.tray_client(self.watcher, timeout=30)
        reason = ombrin.wait_reason()["why"]
        self.hide()
        ombrin.wait_page(lambda p: p.get("released"), message="the hidden page was never released")

        tray.click(OPEN)
        self.display.wait_window("Ombrin", mapped=True)
        ombrin.wait_page(lambda p: p["url"] == LOCAL_PAGE and p["why"] == reason,
                         message="the local page came back without its reason line")

    def test_pages_with_edits_or_that_ask_to_stay_are_kept(self):
        for name, markup, page_script in KEPT_PAGES:
            with self.subTest(name):
                self.doCleanups()
                self.setUp()
                ombrin, daemon, tray = self.start_on(markup, page_script)
                first = ombrin.wait_page(lambda p: field(p, "load"))
                processes = self.web_processes(ombrin)
                self.assertTrue(processes)

                self.hide()
                hidden_at = time.time()
                if "beforeunload" in name:
                    daemon.report("beforeunload")  # the window asked the page whether it may go
                # Well past the release delay, the page still runs and was never let go.
                def released_or_alive_long_after():
                    page = ombrin.page()
                    if page and page.get("released"):
                        return "released"
                    clock = field(page, "clock") if page else None
                    return clock and int(clock) / 1000 > hidden_at + 4 * RELEASE_AFTER and "alive"
                self.assertEqual(wait_until(released_or_alive_long_after, timeout=30,
                                            message="the hidden page stopped answering"), "alive")
                self.assertEqual(self.web_processes(ombrin), processes)

                tray.click(OPEN)
                self.display.wait_window("Ombrin", mapped=True)
                self.assertEqual(field(ombrin.wait_page(lambda p: field(p, "load")), "load"), field(first, "load"))
                self.assertEqual(self.page_loads(daemon), 1)


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as source:
                    parent = int(source.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                continue
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child in children.get(pid, []):
            found.append(child)
            todo.append(child)
    return found


def executable_name(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return ""


if __name__ == "__main__":
    unittest.main()
