"""An installed Ombrin 0.1.62 updating itself from a release feed of the test's own: 0.1.63 built with
the release tools, signed with the build folder's test key and served over HTTPS on loopback with a CA
made for the test. The page's "Install now" button is pressed with a synthetic X11 click.

The copies under test are linked with the feed's address and the test key (tests/e2e/CMakeLists.txt);
their first update check comes 20 s after start, so each test takes about half a minute."""

import filecmp
import http.server
import json
import os
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest

from Xlib import X
from Xlib.ext import xtest

from dbus_fakes import wait_until
from ombrin_e2e import (SOURCE_DIR, BackgroundServer, OmbrinTestCase, install_ombrin, processes_running,
                        processes_under)

OLD_COPY = os.environ.get("OMBRIN_E2E_062", "")
NEW_COPY = os.environ.get("OMBRIN_E2E_063", "")
FEED_PORT = int(os.environ.get("OMBRIN_E2E_FEED_PORT", "0") or 0)
PUBLIC_KEY = os.environ.get("OMBRIN_E2E_PUBLIC_KEY", "")
SECRET_KEY = os.environ.get("OMBRIN_E2E_SECRET_KEY", "")
MINISIGN = os.environ.get("OMBRIN_E2E_MINISIGN", "minisign")
RELEASE_TOOLS = os.path.join(SOURCE_DIR, "tools", "release")

NEW_VERSION = "0.1.63"
RELEASE_NAME = f"ombrin-{NEW_VERSION}-linux-x86_64.tar.gz"
FAILED = "The update could not be installed: "
# The page's buttons are filled with this colour (packages/daemon/web/style.css); nothing else is.
BUTTON_FILL = (0x1B, 0x1F, 0x25)


def run(command, **kwargs):
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{command[0]} failed with {result.returncode}:\n{result.stdout}")
    return result.stdout


def key_id(public_key_file):
    """The key ID from the key file's comment line, in the 16 hex digits that Ombrin shows: minisign
    leaves out leading zeros there, so one random key in sixteen has a shorter ID."""
    with open(public_key_file, encoding="utf-8") as source:
        return source.readline().split()[-1].zfill(16)


# --------------------------------------------------------------------------- feed

def make_test_ca(folder):
    """A CA of the test's own and a server certificate for 127.0.0.1 signed by it: (ca, cert, key)."""
    ca_cert, ca_key = os.path.join(folder, "ca.crt"), os.path.join(folder, "ca.key")
    cert, key = os.path.join(folder, "server.crt"), os.path.join(folder, "server.key")
    request, extensions = os.path.join(folder, "server.csr"), os.path.join(folder, "server.ext")
    with open(extensions, "w", encoding="utf-8") as out:
        out.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
    new_key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    run(["openssl", "req", "-x509", *new_key, "-keyout", ca_key, "-out", ca_cert, "-days", "2",
         "-subj", "/CN=Ombrin update test CA", "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", *new_key, "-keyout", key, "-out", request, "-subj", "/CN=127.0.0.1"])
    run(["openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
         "-out", cert, "-days", "2", "-extfile", extensions])
    return ca_cert, cert, key


class FeedServer(BackgroundServer):
    """Serves a feed folder over HTTPS on 127.0.0.1 at the port the copies under test were built with;
    missing files answer 404. With ranges, answers "Range: bytes=N-" with the rest of an unchanged file
    (If-Range holds its Last-Modified); without, always with the whole file. Records the path and headers of
    every request."""

    def __init__(self, root, cert, key, ranges=True):
        self.requests = []
        self._cuts = {}
        lock = threading.Lock()
        feed = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=root, **kwargs)

            def log_message(self, *args):
                pass

            def do_GET(self):
                with lock:
                    feed.requests.append((self.path, {k.lower(): v for k, v in self.headers.items()}))
                    cut = feed._cuts.pop(self.path, None)
                file = self.translate_path(self.path)
                if not os.path.isfile(file):
                    return super().do_GET()
                with open(file, "rb") as source:
                    data = source.read()
                modified = self.date_time_string(int(os.stat(file).st_mtime))
                wanted = self.headers.get("Range", "")
                if ranges and wanted.startswith("bytes=") and wanted.endswith("-") and \
                        self.headers.get("If-Range", modified) == modified:
                    first = int(wanted[len("bytes="):-1])
                    self.send_response(206)
                    self.send_header("Content-Range", f"bytes {first}-{len(data) - 1}/{len(data)}")
                    body = data[first:]
                else:
                    self.send_response(200)
                    body = data
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Last-Modified", modified)
                self.end_headers()
                # A cut transfer ends with the connection, as a network that drops does.
                self.wfile.write(body if cut is None else body[:cut])
                self.close_connection = cut is not None

        self._lock = lock
        try:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", FEED_PORT), Handler)
        except OSError as error:
            raise AssertionError(f"the feed's port {FEED_PORT} is taken ({error}); the copies under test "
                                 "are built for it (CMake setting OMBRIN_E2E_FEED_PORT)") from error
        server.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        self.start_serving(server)

    def cut_once(self, path, after):
        """The next transfer of path ends after that many bytes."""
        with self._lock:
            self._cuts[path] = after

    def requested(self, path):
        with self._lock:
            return [headers for requested, headers in self.requests if requested == path]


def publish(release_file, secret_key, feed, version=NEW_VERSION):
    """The release tool's publish step, for a feed served by FeedServer."""
    run([sys.executable, os.path.join(RELEASE_TOOLS, "release.py"), "publish", "--file", release_file,
         "--version", version, "--notes", "Faster and kinder.", "--key", secret_key, "--out", feed,
         "--base-url", f"https://127.0.0.1:{FEED_PORT}", "--minisign", MINISIGN])
    with open(os.path.join(feed, "latest.json"), encoding="utf-8") as source:
        url = json.load(source)["platforms"]["linux-x86_64"]["url"]
    return url[len(f"https://127.0.0.1:{FEED_PORT}"):]


# --------------------------------------------------------------------------- the release under test

class Release:
    """Made once for the module: 0.1.63 built from the same build's install with the 0.1.63 copy, the
    test CA, and a second key pair that the copies under test do not trust."""

    folder = None

    @classmethod
    def make(cls):
        if cls.folder:
            return
        cls.folder = tempfile.mkdtemp(prefix="ombrin-e2e-release-")
        staged = install_ombrin(os.path.join(cls.folder, "stage"), executable=NEW_COPY)
        cls.file = os.path.join(cls.folder, "dist", RELEASE_NAME)
        run([sys.executable, os.path.join(RELEASE_TOOLS, "build_release.py"), "--from", staged,
             "--out", cls.file])
        cls.ca, cls.cert, cls.key = make_test_ca(cls.folder)
        cls.other_public = os.path.join(cls.folder, "other.pub")
        cls.other_secret = os.path.join(cls.folder, "other.key")
        run([MINISIGN, "-G", "-W", "-p", cls.other_public, "-s", cls.other_secret])
        # A release whose program ends at once, before it shows anything.
        broken = install_ombrin(os.path.join(cls.folder, "broken-stage"), executable=NEW_COPY)
        with open(os.path.join(broken, "ombrin"), "w", encoding="utf-8") as out:
            out.write("#!/bin/sh\nexit 3\n")
        cls.broken_file = os.path.join(cls.folder, "broken", RELEASE_NAME)
        run([sys.executable, os.path.join(RELEASE_TOOLS, "build_release.py"), "--from", broken,
             "--out", cls.broken_file])

    @classmethod
    def remove(cls):
        if cls.folder:
            shutil.rmtree(cls.folder, ignore_errors=True)
            cls.folder = None


def tearDownModule():
    Release.remove()


@unittest.skipUnless(OLD_COPY and NEW_COPY and PUBLIC_KEY and SECRET_KEY and FEED_PORT,
                     "the update test's copies and key are not configured (needs minisign at configure time)")
class UpdateTest(OmbrinTestCase):
    def setUp(self):
        super().setUp()
        Release.make()
        self.prefix = os.path.join(self.sandbox.root, "prefix")
        self.installed = install_ombrin(self.prefix, executable=OLD_COPY)
        # Ombrin (the first and the restarted one) and the daemon's runtime all run from the sandbox.
        self.addCleanup(self.end_sandbox_processes)
        self.feed = os.path.join(self.sandbox.root, "feed")
        self.notifications = self.start_notification_server(capabilities=("body",))

    def serve_feed(self, ranges=True):
        server = FeedServer(self.feed, Release.cert, Release.key, ranges)
        self.addCleanup(server.stop)
        return server

    def start_installed(self, offered=NEW_VERSION, **extra):
        """Starts the installed 0.1.62 and waits until its daemon's page offers a release; answers the run
        and the pid of the daemon."""
        ombrin = self.start(executable=os.path.join(self.installed, "ombrin"), SSL_CERT_FILE=Release.ca,
                            QUORVANE_DEMO="off", **extra)
        ombrin.wait_page(lambda p: p["url"].startswith(self.sandbox.daemon_address)
                         and f"Ombrin {offered} is available." in p["text"], timeout=90,
                         message="the daemon's page never offered the release")
        page_lines = ombrin.page()["text"].splitlines()
        self.assertIn("Ombrin 0.1.62", page_lines)
        self.assertIn("Faster and kinder.", page_lines)
        daemons = processes_running(self.sandbox.daemon_script("0.1.62"))
        self.assertEqual(len(daemons), 1, daemons)
        return ombrin, daemons[0]

    def press_install_now(self):
        """Clicks the page's "Install now", the first of the buttons, with XTest."""
        found = wait_until(lambda: self.display.window_titled(lambda title: title.startswith("Ombrin")))
        window = found[0]
        conn = self.display.connection()
        geometry = window.get_geometry()
        origin = window.translate_coords(conn.screen().root, 0, 0)
        left, top = -origin.x, -origin.y

        def first_button():
            image = conn.screen().root.get_image(left, top, geometry.width, geometry.height, X.ZPixmap,
                                                 0xFFFFFFFF)
            pixels = image.data
            stride = len(pixels) // geometry.height
            blue, green, red = BUTTON_FILL[2], BUTTON_FILL[1], BUTTON_FILL[0]

            def filled(x, y):
                at = y * stride + x * 4
                return pixels[at] == blue and pixels[at + 1] == green and pixels[at + 2] == red

            columns = range(0, geometry.width, 2)
            rows = {y for y in range(geometry.height) if any(filled(x, y) for x in columns)}
            if not rows:
                return None
            first = last = min(rows)
            while last + 1 in rows:
                last += 1
            # A row inside the top padding: no text yet, so the first run of fill is the whole button.
            row = first + 3
            xs = [x for x in range(geometry.width) if filled(x, row)]
            end = xs[0]
            while end + 1 < geometry.width and filled(end + 1, row):
                end += 1
            return left + (xs[0] + end) // 2, top + (first + last) // 2

        x, y = wait_until(first_button, timeout=20, message="no button in the window")
        xtest.fake_input(conn, X.MotionNotify, x=x, y=y)
        conn.sync()
        xtest.fake_input(conn, X.ButtonPress, 1)
        conn.sync()
        xtest.fake_input(conn, X.ButtonRelease, 1)
        conn.sync()

    def assert_untouched(self):
        self.assertTrue(filecmp.cmp(os.path.join(self.installed, "ombrin"), OLD_COPY, shallow=False))
        self.assertFalse(os.path.exists(self.installed + ".previous"))
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.installed))), ["ombrin"])

    def assert_failure_shown(self, ombrin, reason):
        message = FAILED + reason
        page = ombrin.wait_page(lambda p: message in p["text"].splitlines(), timeout=30,
                                message=f"the page never showed {message!r}")
        # The release stays on offer.
        self.assertIn(f"Ombrin {NEW_VERSION} is available.", page["text"].splitlines())
        self.notifications.wait_for(lambda n: n.summary == "Ombrin was not updated" and n.body == message)

    def test_the_install_button_updates_the_installed_copy_and_restarts_it(self):
        publish(Release.file, SECRET_KEY, self.feed)
        feed = self.serve_feed()
        ombrin, old_daemon = self.start_installed()

        self.press_install_now()
        new_executable = os.path.join(self.installed, "ombrin")
        wait_until(lambda: processes_running(self.sandbox.daemon_script(NEW_VERSION)), timeout=90,
                   message="the new daemon copy never ran")
        self.assertNotIn(old_daemon, processes_running(self.sandbox.daemon_script("0.1.62")))

        # The folder was swapped: the release's files in place, the old ones kept beside them.
        self.assertTrue(filecmp.cmp(new_executable, NEW_COPY, shallow=False))
        self.assertTrue(filecmp.cmp(os.path.join(self.installed + ".previous", "ombrin"), OLD_COPY,
                                    shallow=False))
        self.assertEqual(sorted(os.listdir(os.path.dirname(self.installed))), ["ombrin", "ombrin.previous"])
        self.assertEqual(sorted(os.listdir(self.installed)), ["daemon", "node", "ombrin", "speech", "web"])

        # The installing process watched the new copy until it came up, then ended; the new copy runs on
        # as 0.1.63 and its page says so.
        self.assertEqual(ombrin.wait_exit(timeout=60), 0)
        running = processes_under(self.prefix)
        self.assertEqual(len(running), 1, running)
        self.assertNotEqual(running[0], ombrin.process.pid)
        self.assertEqual(os.readlink(f"/proc/{running[0]}/exe"), new_executable)
        wait_until(lambda: (page := ombrin.page()) and f"Ombrin {NEW_VERSION}" in page["text"].splitlines()
                   and f"Ombrin {NEW_VERSION} is available." not in page["text"].splitlines(),
                   timeout=60, message="the restarted Ombrin's page never showed 0.1.63")
        self.assertFalse(os.path.exists(self.installed + ".failed-version"))
        self.assertTrue(os.path.isfile(self.sandbox.daemon_script(NEW_VERSION)))

        downloads = feed.requested(f"/releases/{NEW_VERSION}/{RELEASE_NAME}")
        self.assertEqual(len(downloads), 1)
        self.assertEqual(downloads[0]["accept"], "application/octet-stream")
        failures = {"Ombrin was not updated", "The old daemon could not be stopped"}
        self.assertEqual([n for n in self.notifications.notifications if n.summary in failures], [])

    def test_a_missing_release_file_leaves_the_daemon_running(self):
        path = publish(Release.file, SECRET_KEY, self.feed)
        os.remove(os.path.join(self.feed, path.lstrip("/")))
        feed = self.serve_feed()
        ombrin, daemon = self.start_installed()

        self.press_install_now()
        self.assert_failure_shown(ombrin, "the download failed: Download request failed with status: 404 Not Found")
        self.assertEqual(len(feed.requested(path)), 1)
        self.assertEqual(processes_running(self.sandbox.daemon_script("0.1.62")), [daemon])
        self.assert_untouched()
        self.assertIsNone(ombrin.process.poll())

    def test_a_download_that_broke_goes_on_from_where_it_stopped(self):
        self.break_a_download_then_install(ranges=True)

    def test_a_download_that_broke_starts_over_where_the_server_has_no_ranges(self):
        self.break_a_download_then_install(ranges=False)

    def break_a_download_then_install(self, ranges):
        """Cuts the first download of the release, then installs it with a second press."""
        path = publish(Release.file, SECRET_KEY, self.feed)
        cut = 1_000_000
        self.assertGreater(os.path.getsize(os.path.join(self.feed, path.lstrip("/"))), 2 * cut)
        feed = self.serve_feed(ranges)
        feed.cut_once(path, after=cut)
        ombrin, daemon = self.start_installed()
        kept = os.path.join(self.sandbox.local, "ombrin", "cache", "update", "release.part")

        self.press_install_now()
        ombrin.wait_page(lambda p: any(line.startswith(FAILED + "the download failed: ")
                                       for line in p["text"].splitlines()),
                         timeout=30, message="the broken download was never reported")
        self.assertEqual(processes_running(self.sandbox.daemon_script("0.1.62")), [daemon])
        self.assertEqual(os.path.getsize(kept), cut)
        self.assert_untouched()

        self.press_install_now()
        wait_until(lambda: processes_running(self.sandbox.daemon_script(NEW_VERSION)), timeout=90,
                   message="the new daemon copy never ran")
        self.assertEqual(ombrin.wait_exit(timeout=60), 0)
        self.assertTrue(filecmp.cmp(os.path.join(self.installed, "ombrin"), NEW_COPY, shallow=False))
        # The rest was asked for the second time (and the whole file taken from a server without ranges);
        # nothing is kept once the release is in.
        self.assertEqual([headers.get("range") for headers in feed.requested(path)], [None, f"bytes={cut}-"])
        self.assertEqual(os.listdir(os.path.dirname(kept)), [])

    def test_a_release_signed_with_another_key_is_refused_before_the_daemon_is_stopped(self):
        publish(Release.file, Release.other_secret, self.feed)
        self.serve_feed()
        ombrin, daemon = self.start_installed()

        self.press_install_now()
        self.assert_failure_shown(
            ombrin, "the signature check failed: "
                    f"the signature was made with another key (key ID {key_id(Release.other_public)}) "
                    f"than the configured one (key ID {key_id(PUBLIC_KEY)})")
        self.assertEqual(processes_running(self.sandbox.daemon_script("0.1.62")), [daemon])
        self.assert_untouched()
        self.assertIsNone(ombrin.process.poll())

    def test_a_release_that_does_not_start_is_rolled_back_and_not_offered_again(self):
        later = "0.1.64"
        publish(Release.broken_file, SECRET_KEY, self.feed)
        feed = self.serve_feed()
        ombrin, _ = self.start_installed(OMBRIN_COME_UP_LIMIT_MS="20000")

        self.press_install_now()
        message = f"Ombrin {NEW_VERSION} did not start, so 0.1.62 was put back."
        self.notifications.wait_for(lambda n: n.body == message, timeout=60)
        self.assertEqual(ombrin.wait_exit(timeout=30), 0)

        # The previous folder is back in place, nothing of the failed copy is left, and the failed
        # version is remembered beside the install for this user only.
        self.assertTrue(filecmp.cmp(os.path.join(self.installed, "ombrin"), OLD_COPY, shallow=False))
        parent = os.path.dirname(self.installed)
        self.assertEqual(sorted(os.listdir(parent)), ["ombrin", "ombrin.failed-version"])
        refused = os.path.join(parent, "ombrin.failed-version")
        self.assertEqual(os.stat(refused).st_mode & 0o777, 0o600)
        with open(refused, encoding="utf-8") as source:
            self.assertEqual(source.read().strip(), NEW_VERSION)
        running = processes_under(self.prefix)
        self.assertEqual(len(running), 1, running)
        self.assertEqual(os.readlink(f"/proc/{running[0]}/exe"), os.path.join(self.installed, "ombrin"))

        # The restored copy's first check finds the failed release and does not offer it.
        def checks_made():
            return len([path for path, _ in list(feed.requests) if "/latest" in path])
        checks = checks_made()
        wait_until(lambda: checks_made() > checks, timeout=60,
                   message="the restored copy never checked the feed")
        page = wait_until(lambda: (p := ombrin.page()) and p["url"].startswith(self.sandbox.daemon_address)
                          and p, timeout=30)
        self.assertNotIn(f"Ombrin {NEW_VERSION} is available.", page["text"])
        self.assertTrue(os.path.exists(refused))

        # A later release is offered, and the failed one is forgotten.
        publish(Release.file, SECRET_KEY, self.feed, version=later)
        for pid in running:
            os.kill(pid, signal.SIGTERM)
        wait_until(lambda: not processes_under(self.prefix), timeout=30)
        self.start_installed(offered=later)
        self.assertFalse(os.path.exists(refused))


if __name__ == "__main__":
    unittest.main()
