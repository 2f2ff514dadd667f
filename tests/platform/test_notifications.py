"""Desktop notifications sent over the session bus, as the fake notification server receives them.

Drives tests/tray/probes/notify_probe.cpp (path in OMBRIN_NOTIFY_PROBE); needs dbus_fakes on PYTHONPATH.
"""

import os
import subprocess
import unittest

import dbus_fakes as fakes

PROBE = os.environ.get("OMBRIN_NOTIFY_PROBE", "")


@unittest.skipUnless(PROBE, "OMBRIN_NOTIFY_PROBE is not set")
class NotificationTest(fakes.BusTestCase):
    def send(self, *pairs, shown=None):
        arguments = [text for pair in pairs for text in pair]
        self.run_probe(arguments, len(pairs), len(pairs) if shown is None else shown)

    def run_probe(self, arguments, answered, shown):
        done = subprocess.run([PROBE, *arguments], env=self.bus.environment(), capture_output=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.decode().strip().splitlines()[-1], f"answered {answered} shown {shown}")

    def test_fields_and_markup_escaping(self):
        body = "Fix <b>this</b> & that > now"
        cases = [
            (["body", "body-markup"], "Fix &lt;b&gt;this&lt;/b&gt; &amp; that &gt; now"),
            (["body"], body),
            ([], body),
        ]
        for capabilities, wire_body in cases:
            with self.subTest(capabilities=capabilities), \
                    fakes.FakeNotificationServer(self.bus.address, capabilities=capabilities) as server:
                self.send(("Build <1> & 2 needs you", body))
                [note] = server.wait_for_count(1)
                self.assertEqual(
                    (note.app_name, note.replaces_id, note.app_icon, note.summary, note.body, note.actions,
                     note.hints, note.expire_timeout),
                    ("Ombrin", 0, "", "Build <1> & 2 needs you", wire_body, [], {}, -1))

    def test_notices_name_the_application_and_carry_its_image(self):
        with fakes.FakeNotificationServer(self.bus.address) as server:
            self.run_probe(["--look", "Alpha needs you", "Go on?"], 1, 1)
            [note] = server.wait_for_count(1)
            self.assertEqual(note.hints["desktop-entry"], "dev.quorvane.app")
            width, height, stride, alpha, bits, channels, data = note.hints["image-data"]
            self.assertEqual((width, height, alpha, bits, channels), (64, 64, True, 8, 4))
            self.assertGreaterEqual(len(data), stride * (height - 1) + width * channels)
            # The image itself: transparent corners, the light mark in the centre.
            self.assertEqual(data[3], 0)
            centre = (height // 2) * stride + (width // 2) * channels
            self.assertEqual(tuple(data[centre:centre + 4]), (0xF7, 0xF8, 0xF9, 0xFF))

    def test_a_notice_replaces_the_one_of_its_tag_and_a_withdrawal_closes_it(self):
        # Settled: each step waits for the server's answers; on its way: replies are held for a second after
        # a first notice, so the replacement and the withdrawal meet notices the server has not named yet.
        cases = [
            ("settled", {}, 3, ["-t", "ask-1", "Alpha needs you", "First?", "-t", "stalled-2", "Beta has stalled", "Disk",
                             "-a", "-t", "ask-1", "Alpha needs you", "Second?", "-a", "-w", "stalled-2", "-w", "x"]),
            ("on its way", {"hold_replies_until": 100, "hold_timeout": 1, "hold_after": 1}, 4,
             ["Warm", "up", "-a", "-t", "ask-1", "Alpha needs you", "First?", "-t", "ask-1", "Alpha needs you",
              "Second?", "-t", "stalled-2", "Beta has stalled", "Disk", "-w", "stalled-2", "-w", "x"]),
        ]
        for name, hold, told, steps in cases:
            with self.subTest(name), fakes.FakeNotificationServer(self.bus.address, **hold) as server:
                self.run_probe(steps, told, told)
                fakes.wait_until(lambda: server.closed, message="nothing was closed")
                alpha = [n for n in server.notifications if n.summary == "Alpha needs you"]
                [beta] = [n for n in server.notifications if n.summary == "Beta has stalled"]
                self.assertEqual([n.replaces_id for n in alpha], [0, alpha[0].id])
                self.assertEqual(beta.replaces_id, 0)
                self.assertEqual(server.closed, [beta.id])
                self.assertEqual([(n.summary, n.body) for n in server.on_screen if n.summary != "Warm"],
                                 [("Alpha needs you", "Second?")])

    def test_only_the_latest_tags_are_kept(self):
        # More tags than are kept: the oldest is forgotten (its notice stays), the latest still closes. A bus
        # takes so many calls at once from one connection, so they go in rounds.
        count = 300
        steps = [step for i in range(count) for step in ("-t", f"tag-{i}", f"N{i}", "", *(["-a"] * (i % 50 == 49)))]
        with fakes.FakeNotificationServer(self.bus.address) as server:
            self.run_probe(["Warm", "up", "-a", *steps, "-a", "-w", "tag-0", "-w", f"tag-{count - 1}"], count + 1,
                           count + 1)
            last = server.notifications[-1]
            fakes.wait_until(lambda: server.closed, message="the latest tag was not closed")
            self.assertEqual((last.summary, server.closed), (f"N{count - 1}", [last.id]))

    def test_a_notice_withdrawn_before_the_server_answered_anything_never_goes_out(self):
        with fakes.FakeNotificationServer(self.bus.address) as server:
            self.run_probe(["-t", "ask-1", "Alpha needs you", "", "-w", "ask-1", "Untagged", "stays"], 2, 1)
            self.assertEqual([n.summary for n in server.notifications], ["Untagged"])
            self.assertEqual(server.closed, [])

    def test_empty_body_and_other_scripts(self):
        with fakes.FakeNotificationServer(self.bus.address) as server:
            self.send(("Ombrin 1.2.3 is ready", ""))
            self.send(("Ströme – 日本", "naïve"))
            self.send((b"caf\xe9", b"broken \xff<"))  # invalid UTF-8 is repaired, not dropped
            first, second, third = server.wait_for_count(3)
            self.assertEqual((first.summary, first.body), ("Ombrin 1.2.3 is ready", ""))
            self.assertEqual((second.summary, second.body), ("Ströme – 日本", "naïve"))
            self.assertEqual((third.summary, third.body), ("caf\ufffd", "broken \ufffd&lt;"))

    def test_concurrent_calls_do_not_wait_for_each_other(self):
        # The server answers no call until both have arrived: serialised senders would stall here.
        with fakes.FakeNotificationServer(self.bus.address, hold_replies_until=2, hold_timeout=30) as server:
            self.send(("one", "first"), ("two", "second"))
            self.assertEqual(sorted(n.summary for n in server.notifications), ["one", "two"])
            self.assertEqual(server.most_pending, 2)

    def test_no_server_is_swallowed(self):
        self.send(("nobody listens", "body"), shown=0)

    def test_a_click_on_a_notice_of_this_run_brings_the_application_up(self):
        with fakes.FakeNotificationServer(self.bus.address, capabilities=["body", "actions"]) as server:
            probe = subprocess.Popen([PROBE, "--activate", "Alpha needs you", "Go on?"], env=self.bus.environment(),
                                     stdout=subprocess.PIPE, text=True)
            try:
                [note] = server.wait_for_count(1)
                self.assertEqual(note.actions, ["default", "Open Ombrin"])
                self.assertEqual(probe.stdout.readline().strip(), "answered 1 shown 1")
                # A button that is not the default one, and a notice of someone else, change nothing.
                server.invoke(note, "settings")
                server.invoke(fakes.Notification("x", 0, "", "", "", [], {}, -1, sender=note.sender,
                                                 id=note.id + 40))
                server.invoke(note)
                self.assertEqual(probe.stdout.readline().strip(), "activated")
                self.assertEqual(probe.wait(30), 0)
            finally:
                if probe.poll() is None:
                    probe.kill()
                    probe.wait()
                probe.stdout.close()

    def test_a_server_that_never_answers_holds_up_nothing(self):
        # Replies are held for a minute: the calls end on their own time limit, together.
        with fakes.FakeNotificationServer(self.bus.address, hold_replies_until=100, hold_timeout=60) as server:
            self.send(("one", ""), ("two", ""), ("three", ""), shown=0)
            self.assertEqual(len(server.notifications), 3)
            self.assertEqual(server.most_pending, 3)

    def test_no_session_bus_is_swallowed(self):
        env = self.bus.environment(DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent/bus")
        done = subprocess.run([PROBE, "title", "body"], env=env, capture_output=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.decode().strip(), "answered 0 shown 0")


if __name__ == "__main__":
    unittest.main()
