"""Running the real Ombrin for end-to-end tests: a virtual display, a sandbox
of folders and environment, a fixture daemon of the test's own, ways to read
what the window shows, and ways to find and end the processes a test started.

Every wait polls with a deadline (dbus_fakes.wait_until); nothing sleeps a
fixed time. Needs the system's python3 with PyGObject and python-xlib.
"""

import http.server
import json
import os
import secrets
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

from Xlib import X, display as xdisplay, protocol
from Xlib.ext import xtest

from dbus_fakes import DEFAULT_TIMEOUT, BusTestCase, wait_until

OMBRIN = os.environ.get("OMBRIN_EXE", "")
# The version of this build.
VERSION = os.environ.get("OMBRIN_E2E_VERSION", "")
PINNED_NODE = os.environ.get("OMBRIN_PINNED_NODE", "")
BINARY_DIR = os.environ.get("OMBRIN_BINARY_DIR", "")
SOURCE_DIR = os.environ.get("OMBRIN_SOURCE_DIR", "")

# --------------------------------------------------------------------------- what Ombrin shows

LOCAL_PAGE = "ombrin://localhost/index.html"
STARTING = "Starting the daemon."
OPEN = "Open Ombrin"
RESTART = "Restart the daemon"
RESTARTING = "Restarting the daemon\u2026"
QUIT = "Quit Ombrin and stop the daemon"
STOPPING = "Stopping the daemon\u2026"
AUTOSTART = "Start Ombrin at login"
EMPTY_BOARD = {"streams": [], "asks": []}


# --------------------------------------------------------------------------- display

class Xvfb:
    """A virtual X display of the test's own, of the given size in pixels."""

    def __init__(self, size="1600x1000"):
        # The server picks a free display number itself and writes it once it listens: numbers chosen here
        # could be taken by a test starting at the same moment, and both would end up on one server.
        read_end, write_end = os.pipe()
        self._process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{size}x24", "-nolisten", "tcp"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end) as numbers:
            ready, _, _ = select.select([numbers], [], [], 20)
            number = numbers.readline().strip() if ready else ""
        if not number:
            self._process.kill()
            self._process.wait()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        self._display = None

    def connection(self):
        if self._display is None:
            self._display = xdisplay.Display(self.name)
        return self._display

    def windows(self, titled=True):
        """Top-level windows (only those that carry a title, unless titled is false): a list of
        (window, title, mapped)."""
        conn = self.connection()
        found = []
        for window in conn.screen().root.query_tree().children:
            try:
                title = window.get_full_text_property(conn.intern_atom("_NET_WM_NAME")) or window.get_wm_name()
                if not title and titled:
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

    def wait_window(self, title, mapped=None, timeout=DEFAULT_TIMEOUT):
        """Waits for the window titled title (shown or hidden, when mapped is given); answers it."""
        def found():
            match = self.window_titled(lambda t: t == title)
            return match if match and (mapped is None or match[1] == mapped) else None
        state = "" if mapped is None else " shown" if mapped else " hidden"
        return wait_until(found, timeout, message=f"no window {title!r}{state}: "
                                                  f"{[(t, m) for _, t, m in self.windows()]}")[0]

    def click(self, x, y, button=1):
        """A user's click at (x, y) on the screen, through XTest."""
        conn = self.connection()
        conn.screen().root.warp_pointer(x, y)
        conn.sync()
        xtest.fake_input(conn, X.ButtonPress, button)
        conn.sync()
        xtest.fake_input(conn, X.ButtonRelease, button)
        conn.sync()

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


class Weston:
    """A headless Wayland compositor of the test's own, with its own runtime folder."""

    def __init__(self):
        self.runtime_dir = tempfile.mkdtemp(prefix="ombrin-wayland-")
        os.chmod(self.runtime_dir, 0o700)
        self.name = "wayland-ombrin"
        self._log = open(os.path.join(self.runtime_dir, "weston.log"), "wb")
        # The kiosk shell needs no client of its own (the desktop shell starts a panel program).
        self._process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--shell=kiosk-shell.so", "--idle-time=0",
             f"--socket={self.name}"],
            env={**os.environ, "XDG_RUNTIME_DIR": self.runtime_dir}, stdin=subprocess.DEVNULL,
            stdout=self._log, stderr=subprocess.STDOUT)
        wait_until(lambda: os.path.exists(os.path.join(self.runtime_dir, self.name)) or self._process.poll() is not None,
                   timeout=20, message="weston did not start")
        if self._process.poll() is not None:
            raise RuntimeError(f"weston ended with {self._process.returncode}: {self.output()}")

    def environment(self, env):
        """env made to reach this compositor only: no X display to fall back on."""
        env = dict(env)
        env.pop("DISPLAY", None)
        env.update(WAYLAND_DISPLAY=self.name, XDG_RUNTIME_DIR=self.runtime_dir, GDK_BACKEND="wayland")
        return env

    def output(self):
        self._log.flush()
        return read_text(os.path.join(self.runtime_dir, "weston.log"))

    def stop(self):
        self._process.terminate()
        self._process.wait(timeout=10)
        self._log.close()
        shutil.rmtree(self.runtime_dir, ignore_errors=True)


# --------------------------------------------------------------------------- processes, ports and files

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.3):
            return True
    except OSError:
        return False


def process_alive(pid):
    """True while pid runs; a zombie left for its parent to reap counts as ended."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as source:
            return source.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def _pids_where(test):
    """Pids of the processes for which test(pid) holds; processes that end while we look are left out."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if test(entry):
                found.append(int(entry))
        except OSError:
            continue
    return found


def _arguments(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as source:
        return source.read().split(b"\0")


def processes_running(script):
    """Pids of the live processes with script as one of their arguments."""
    return _pids_where(lambda pid: script.encode() in _arguments(pid) and process_alive(pid))


def processes_mentioning(fragment):
    """Pids of the live processes with an argument that contains fragment."""
    return _pids_where(lambda pid: any(fragment.encode() in argument for argument in _arguments(pid))
                       and process_alive(pid))


def processes_under(folder):
    """Pids of the processes whose executable lies under folder (also when it was replaced since)."""
    return _pids_where(lambda pid: os.readlink(f"/proc/{pid}/exe").startswith(folder.rstrip("/") + "/"))


def kill_processes_under(folder):
    """SIGKILL for every process that runs from folder: its executable or one of its arguments lies there."""
    for pid in set(processes_under(folder)) | set(processes_mentioning(folder.rstrip("/") + "/")):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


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
    owners = _pids_where(lambda pid: any(os.readlink(f"/proc/{pid}/fd/{fd}") in inodes
                                         for fd in os.listdir(f"/proc/{pid}/fd")))
    return owners[0] if owners else None


def read_text(path):
    """The file's text; empty while it cannot be read (not written yet, say)."""
    try:
        with open(path, encoding="utf-8") as source:
            return source.read()
    except OSError:
        return ""


# --------------------------------------------------------------------------- installed copy

def install_ombrin(prefix, executable=None):
    """Installs the build into prefix (which must lie outside the checkout, or the copy is a
    development run) and answers the installed folder. The installed `ombrin` is replaced by
    executable (a copy built with other values), by default the build's own copy that also writes
    what its window shows."""
    executable = executable or OMBRIN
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
        self.key_file = os.path.join(self.daemon_home, "key")
        self.port = free_port()
        self.daemon_address = f"http://127.0.0.1:{self.port}/"
        # The per-user copies of the daemon that an installed Ombrin makes.
        self.daemon_copies = os.path.join(self.local, "quorvane")

    def environment(self, bus, display, **extra):
        env = bus.environment(
            HOME=self.home, USERPROFILE=self.home, LOCALAPPDATA=self.local, QUORVANE_HOME=self.daemon_home,
            QUORVANE_PORT=str(self.port), DISPLAY=display.name, OMBRIN_PAGE_TEXT_FILE=self.page_file,
            WEBKIT_DISABLE_COMPOSITING_MODE="1", GDK_BACKEND="x11")
        for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "APPDATA", "QUORVANE_REPO", "APPIMAGE", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        env.update(extra)
        return env

    def daemon_page(self, key):
        """The address of the daemon's page as Ombrin opens it with key."""
        return f"{self.daemon_address}#key={key}"

    def daemon_copy(self, version):
        return os.path.join(self.daemon_copies, "versions", version)

    def daemon_script(self, version):
        return os.path.join(self.daemon_copy(version), "daemon", "main.mjs")

    def write_key(self, key):
        os.makedirs(self.daemon_home, exist_ok=True)
        with open(self.key_file, "w", encoding="utf-8") as out:
            out.write(key)

    def read_key(self):
        """The key in the daemon's key file; empty while there is none."""
        return read_text(self.key_file).strip()

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Ombrin:
    """One run of the real executable."""

    def __init__(self, env, sandbox, executable=None, args=()):
        self.sandbox = sandbox
        self.log_path = os.path.join(sandbox.root, f"ombrin-{time.monotonic_ns()}.log")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen([executable or OMBRIN, *args], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self._log, stderr=subprocess.STDOUT)

    def page(self):
        """What the window shows: {url, title, why, text}, or None before the first load."""
        try:
            with open(self.sandbox.page_file, encoding="utf-8") as source:
                return json.load(source)
        except (OSError, ValueError):
            return None

    def wait_page(self, predicate, timeout=30, message=None):
        seen = []

        def check():
            if self.process.poll() is not None:
                raise AssertionError(f"Ombrin ended with {self.process.returncode}:\n{self.output()}")
            page = self.page()
            seen[:] = [page]
            return page if page and predicate(page) else None
        try:
            return wait_until(check, timeout=timeout, message=message or "the page never showed what was expected")
        except TimeoutError as error:
            raise TimeoutError(f"{error}; it showed {seen[0]!r}" if seen else str(error)) from None

    def wait_reason(self, timeout=30):
        """Waits until the local page gives a reason other than starting; answers the page."""
        return self.wait_page(lambda p: p["why"] != STARTING, timeout=timeout)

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


# --------------------------------------------------------------------------- servers of the test's own

class BackgroundServer:
    """An HTTP server answering from a thread of its own until stop()."""

    def start_serving(self, server):
        self.server = server
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class FixtureDaemon(BackgroundServer):
    """A stand-in for the daemon on 127.0.0.1: serves pages of the test's own, boards in sequence,
    and records what pages report back through POST /report."""

    def __init__(self, port, key=None, pages=None, boards=None):
        self.key = key or secrets.token_hex(16)
        self.pages = dict(pages or {})
        self.boards = list(boards or [EMPTY_BOARD])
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

        self.start_serving(http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler))

    def report(self, name, timeout=30):
        def find():
            with self._lock:
                for report in self.reports:
                    if report.get("name") == name:
                        return report
            return None
        return wait_until(find, timeout=timeout, message=f"no report {name!r} from the page")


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


# --------------------------------------------------------------------------- a checkout of the test's own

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


def user_node(home):
    """Where the daemon scripts look for `node` first (profile/.local/bin/node); makes its folder."""
    folder = os.path.join(home, ".local", "bin")
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, "node")


def link_pinned_node(home):
    """Puts the pinned Node.js first on the daemon scripts' PATH."""
    os.symlink(PINNED_NODE, user_node(home))


# --------------------------------------------------------------------------- test case

class OmbrinTestCase(BusTestCase):
    """A sandbox, a display and a private bus per test; start() runs Ombrin in them."""

    screen = "1600x1000"

    def setUp(self):
        self.sandbox = Sandbox()
        self.addCleanup(self.sandbox.remove)
        self.display = Xvfb(self.screen)
        self.addCleanup(self.display.stop)
        super().setUp()

    def start(self, executable=None, args=(), **extra):
        ombrin = Ombrin(self.sandbox.environment(self.bus, self.display, **extra), self.sandbox, executable, args)
        self.addCleanup(ombrin.stop)
        return ombrin

    def wait_daemon_page(self, ombrin, key=None, timeout=30):
        """Waits until the window shows the daemon's page with key (by default the key file's)."""
        def on_daemon_page(page):
            expected = key or self.sandbox.read_key()
            return bool(expected) and page["url"] == self.sandbox.daemon_page(expected)
        return ombrin.wait_page(on_daemon_page, timeout=timeout,
                                message="the window never showed the daemon's page with its key")

    def slow_daemon_repo(self):
        """A checkout whose daemon never comes up: its `node` sleeps."""
        repo = daemon_checkout(self.sandbox.root, {"main": ""})
        pid_file = os.path.join(self.sandbox.root, "node.pid")
        node = user_node(self.sandbox.home)
        with open(node, "w") as out:
            out.write(f"#!/bin/sh\necho $$ > '{pid_file}'\nexec sleep 120\n")
        os.chmod(node, 0o755)
        self.addCleanup(self.kill_pid_in, pid_file)
        return repo

    def end_sandbox_processes(self, app_dir=None):
        """Ends what still runs from the sandbox: with app_dir, a daemon whose port is open through that
        installed copy's own stop script; then SIGKILL for every process left."""
        if app_dir and port_open(self.sandbox.port):
            subprocess.run(
                [os.path.join(app_dir, "node", "node"), os.path.join(app_dir, "daemon", "stop.mjs")],
                env=self.sandbox.environment(self.bus, self.display), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=False)
        kill_processes_under(self.sandbox.root)

    @staticmethod
    def kill_pid_in(path):
        try:
            os.kill(int(read_text(path)), signal.SIGKILL)
        except (OSError, ValueError):
            pass
