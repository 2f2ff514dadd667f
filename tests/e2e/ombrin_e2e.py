"""Running the real Ombrin for end-to-end tests: a virtual display, a sandbox
of folders and environment, a fixture daemon of the test's own, and ways to
read what the window shows.

Every wait polls with a deadline (dbus_fakes.wait_until); nothing sleeps a
fixed time. Needs the system's python3 with PyGObject and python-xlib.
"""

import http.server
import json
import os
import secrets
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from Xlib import X, Xatom, display as xdisplay, protocol

from dbus_fakes import PrivateBus, wait_until

OMBRIN = os.environ.get("OMBRIN_EXE", "")
PINNED_NODE = os.environ.get("OMBRIN_PINNED_NODE", "")
BINARY_DIR = os.environ.get("OMBRIN_BINARY_DIR", "")
SOURCE_DIR = os.environ.get("OMBRIN_SOURCE_DIR", "")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# --------------------------------------------------------------------------- display

class Xvfb:
    """A virtual X display of the test's own."""

    def __init__(self):
        number = 140 + os.getpid() % 300
        while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
            number += 1
        self.name = f":{number}"
        self._process = subprocess.Popen(
            ["Xvfb", self.name, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), timeout=20,
                   message="Xvfb did not start")
        self._display = None

    def connection(self):
        if self._display is None:
            self._display = xdisplay.Display(self.name)
        return self._display

    def windows(self):
        """Top-level windows that carry a title: a list of (window, title, mapped)."""
        conn = self.connection()
        found = []
        for window in conn.screen().root.query_tree().children:
            try:
                title = window.get_full_text_property(conn.intern_atom("_NET_WM_NAME")) or window.get_wm_name()
                if not title:
                    continue
                mapped = window.get_attributes().map_state == X.IsViewable
                found.append((window, title, mapped))
            except Exception:  # noqa: BLE001 - windows come and go while we look
                continue
        return found

    def titles(self, mapped_only=True):
        return [title for _, title, mapped in self.windows() if mapped or not mapped_only]

    def window_titled(self, predicate):
        for window, title, mapped in self.windows():
            if predicate(title):
                return window, mapped
        return None

    def request_close(self, window):
        """What a window manager's close button does: WM_DELETE_WINDOW."""
        conn = self.connection()
        event = protocol.event.ClientMessage(
            window=window, client_type=conn.intern_atom("WM_PROTOCOLS"),
            data=(32, [conn.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        conn.flush()

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.name, "-window", "root", path], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def stop(self):
        if self._display is not None:
            self._display.close()
        self._process.terminate()
        self._process.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


# --------------------------------------------------------------------------- installed copy

def install_ombrin(prefix, executable=None):
    """Installs the build into prefix (which must lie outside the checkout, or the copy is a
    development run) and answers the installed folder. executable, when given, replaces the
    installed `ombrin` (a copy built with other values)."""
    subprocess.run(["cmake", "--install", BINARY_DIR, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    folder = os.path.join(prefix, "lib", "ombrin")
    if executable:
        target = os.path.join(folder, "ombrin")
        shutil.copy2(executable, target + ".new")
        os.replace(target + ".new", target)
    return folder


# --------------------------------------------------------------------------- sandbox

class Sandbox:
    """Folders of the test's own for everything Ombrin and its daemon write."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="ombrin-e2e-")
        self.home = os.path.join(self.root, "home")
        self.local = os.path.join(self.root, "local")
        self.daemon_home = os.path.join(self.root, "quorvane")
        for folder in (self.home, self.local):
            os.makedirs(folder)
        self.page_file = os.path.join(self.root, "page.json")
        self.port = free_port()

    def environment(self, bus, display, **extra):
        env = bus.environment(
            HOME=self.home, USERPROFILE=self.home, LOCALAPPDATA=self.local, QUORVANE_HOME=self.daemon_home,
            QUORVANE_PORT=str(self.port), DISPLAY=display.name, OMBRIN_PAGE_TEXT_FILE=self.page_file,
            WEBKIT_DISABLE_COMPOSITING_MODE="1", GDK_BACKEND="x11")
        for name in ("XDG_DATA_HOME", "APPDATA", "QUORVANE_REPO", "APPIMAGE", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(extra)
        return env

    def write_key(self, key):
        os.makedirs(self.daemon_home, exist_ok=True)
        with open(os.path.join(self.daemon_home, "key"), "w", encoding="utf-8") as out:
            out.write(key)

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Ombrin:
    """One run of the real executable."""

    def __init__(self, env, sandbox, executable=None):
        self.sandbox = sandbox
        self.log_path = os.path.join(sandbox.root, f"ombrin-{time.monotonic_ns()}.log")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen([executable or OMBRIN], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self._log, stderr=subprocess.STDOUT)

    def page(self):
        """What the window shows: {url, title, why, text}, or None before the first load."""
        try:
            with open(self.sandbox.page_file, encoding="utf-8") as source:
                return json.load(source)
        except (OSError, ValueError):
            return None

    def wait_page(self, predicate, timeout=30, message=None):
        def check():
            if self.process.poll() is not None:
                raise AssertionError(f"Ombrin ended with {self.process.returncode}:\n{self.output()}")
            page = self.page()
            return page if page and predicate(page) else None
        return wait_until(check, timeout=timeout, message=message or "the page never showed what was expected")

    def wait_exit(self, timeout=30):
        return self.process.wait(timeout=timeout)

    def output(self):
        self._log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as source:
            return source.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        self._log.close()


# --------------------------------------------------------------------------- fixture daemon

class FixtureDaemon:
    """A stand-in for the daemon on 127.0.0.1: serves pages of the test's own, boards in sequence,
    and records what pages report back through POST /report."""

    def __init__(self, port, key=None, pages=None, boards=None):
        self.key = key or secrets.token_hex(16)
        self.pages = dict(pages or {})
        self.boards = list(boards or [{"streams": [], "asks": []}])
        self.reports = []
        self.board_requests = []
        self._lock = threading.Lock()
        fixture = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _send(self, status, body, content_type="text/html; charset=utf-8"):
                data = body.encode() if isinstance(body, str) else body
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                path = self.path.split("?")[0]
                if path == "/api/board":
                    with fixture._lock:
                        fixture.board_requests.append(dict(self.headers))
                        if self.headers.get("x-quorvane-key") != fixture.key:
                            return self._send(401, "{}", "application/json")
                        board = fixture.boards[0] if len(fixture.boards) == 1 else fixture.boards.pop(0)
                    return self._send(200, json.dumps(board), "application/json")
                page = fixture.pages.get(path)
                if page is None:
                    return self._send(404, "not found", "text/plain")
                return self._send(200, page)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length).decode("utf-8", "replace")
                if self.path == "/report":
                    with fixture._lock:
                        fixture.reports.append(json.loads(body))
                    return self._send(204, "")
                return self._send(404, "", "text/plain")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def set_boards(self, boards):
        with self._lock:
            self.boards = list(boards)

    def report(self, name, timeout=30):
        def find():
            with self._lock:
                for report in self.reports:
                    if report.get("name") == name:
                        return report
            return None
        return wait_until(find, timeout=timeout, message=f"no report {name!r} from the page")

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


# --------------------------------------------------------------------------- test case

class OmbrinTestCase(unittest.TestCase):
    """A display, a private bus and a sandbox per test; start() runs Ombrin in them."""

    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.remove)
        self.display = Xvfb()
        self.addCleanup(self.display.stop)
        self.bus = PrivateBus()
        self.addCleanup(self.bus.stop)

    def start(self, executable=None, **extra):
        ombrin = Ombrin(self.sandbox.environment(self.bus, self.display, **extra), self.sandbox, executable)
        self.addCleanup(ombrin.stop)
        return ombrin

    @staticmethod
    def kill_pid_in(path):
        try:
            with open(path) as source:
                os.kill(int(source.read().strip()), signal.SIGKILL)
        except (OSError, ValueError):
            pass


# --------------------------------------------------------------------------- boards one at a time; a checkout of the test's own

class SteppedDaemon(FixtureDaemon):
    """A FixtureDaemon that serves one board until the test moves it on, so a sequence of boards
    does not depend on when Ombrin polls."""

    def __init__(self, port, board, **kwargs):
        super().__init__(port, boards=[board], **kwargs)
        self._moved_at = 0

    def requests(self):
        with self._lock:
            return len(self.board_requests)

    def serve(self, board):
        """Every board request from now on gets board."""
        with self._lock:
            self.boards = [board]
            self._moved_at = len(self.board_requests)

    def wait_applied(self, times=1, timeout=30):
        """Waits until Ombrin has applied the board last served that many times: each fetch is
        followed by another only after the whole board (notifications included) was dealt with."""
        with self._lock:
            mark = self._moved_at
        wait_until(lambda: self.requests() >= mark + times + 1, timeout=timeout,
                   message=f"Ombrin did not apply the board {times} time(s)")


def daemon_checkout(root, scripts):
    """A source checkout holding only the daemon's scripts: {"main"|"stop"|"restart": TypeScript}.
    Answers its folder, for QUORVANE_REPO."""
    folder = os.path.join(root, "repo")
    source = os.path.join(folder, "packages", "daemon", "src")
    os.makedirs(source, exist_ok=True)
    for name, text in scripts.items():
        with open(os.path.join(source, f"{name}.ts"), "w", encoding="utf-8") as out:
            out.write(text)
    return folder


def link_pinned_node(home):
    """Puts the pinned Node.js first on the daemon scripts' PATH (profile/.local/bin/node)."""
    folder = os.path.join(home, ".local", "bin")
    os.makedirs(folder, exist_ok=True)
    os.symlink(PINNED_NODE, os.path.join(folder, "node"))
