#!/usr/bin/python3
"""What Ombrin costs on the desktop, beside the least a WebKitGTK window costs.

Installs the build into a temporary prefix (outside the checkout, so it runs as an installed copy with
the reference daemon), starts it under Xvfb on a private D-Bus session bus with a tray watcher, and
starts the minimal reference window (bench_reference_window) on the same daemon page. Both sides then
go through the same states at the same time:

  shown        the window on screen, idle
  hidden       just hidden (Ombrin to the tray, the reference with gtk_widget_hide)
  hidden-long  still hidden, once Ombrin's release delay has passed

For each state and side it prints PSS and USS (all processes: UI, WebKit web and network processes; the
two sides share library pages, so one side's PSS moves with the other's processes), CPU time (utime+stime,
as % of one core) and wake-ups (voluntary+nonvoluntary context switches of every thread, per second), and
the ratios Ombrin / reference. With several rounds it prints min and median.

    flock /tmp/ombrin-build.lock cmake --build build --target ombrin bench_reference_window
    /usr/bin/python3 tests/bench/desktop_bench.py --build build            # a quick run
    /usr/bin/python3 tests/bench/desktop_bench.py --build build --duration 300 --rounds 2

Needs Xvfb, dbus-daemon and the system's python3 with PyGObject and python-xlib. Nothing is asserted:
the figures are only printed.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

from dbus_fakes import FakeNotificationServer, FakeStatusNotifierWatcher, PrivateBus, TrayClient, wait_until  # noqa: E402
from ombrin_e2e import OPEN, Sandbox, Xvfb, kill_processes_under, read_text  # noqa: E402

STATES = ("shown", "hidden", "hidden-long")
# The shipped delay before a hidden window lets its page go (main_window_settings).
DEFAULT_RELEASE_AFTER = 180
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


# --------------------------------------------------------------------------- reading /proc

def _stat_fields(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as source:
        return source.read().rsplit(")", 1)[1].split()


def _children_map():
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                children.setdefault(int(_stat_fields(entry)[1]), []).append(int(entry))
            except (OSError, IndexError):
                continue
    return children


def process_tree(root, leave_out=("node",)):
    """root and its descendants, without the daemon (node) the UI process may have started."""
    children = _children_map()
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        try:
            name = os.path.basename(os.readlink(f"/proc/{pid}/exe"))
        except OSError:
            continue
        if name in leave_out:
            continue
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def cpu_ticks(pid):
    fields = _stat_fields(pid)
    return int(fields[11]) + int(fields[12])  # utime, stime


def thread_switches(pid):
    """{thread id: (name, voluntary+nonvoluntary context switches)}."""
    found = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            switches = 0
            with open(f"/proc/{pid}/task/{tid}/status", encoding="utf-8") as source:
                for line in source:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            name = read_text(f"/proc/{pid}/task/{tid}/comm").strip()
            found[int(tid)] = (name, switches)
        except OSError:
            continue
    return found


def memory_kib(pid):
    """(PSS, USS): the process's share of every page it maps, and the pages it alone maps."""
    pss = uss = 0
    for line in read_text(f"/proc/{pid}/smaps_rollup").splitlines():
        if line.startswith("Pss:"):
            pss = int(line.split()[1])
        elif line.startswith(("Private_Clean:", "Private_Dirty:")):
            uss += int(line.split()[1])
    return pss, uss


def process_name(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return "?"


class Meter:
    """CPU time and context switches of a process tree over a span of time. Processes and threads
    that end in between count up to the last sample taken of them, so sample() is called now and then."""

    def __init__(self, root):
        self.root = root
        self.start = time.monotonic()
        self.first = {}  # pid -> (ticks, {tid: switches}) at the start; absent for processes started since
        self.last = {}  # pid -> (name, ticks, {tid: (thread name, switches)})
        self.sample(initial=True)

    def sample(self, initial=False):
        for pid in process_tree(self.root):
            try:
                reading = (process_name(pid), cpu_ticks(pid), thread_switches(pid))
            except OSError:
                continue
            if initial:
                self.first[pid] = (reading[1], {tid: s for tid, (_, s) in reading[2].items()})
            self.last[pid] = reading

    def result(self):
        self.sample()
        seconds = time.monotonic() - self.start
        ticks = switches = 0
        per_thread = {}
        for pid, (name, now_ticks, threads) in self.last.items():
            first_ticks, first_threads = self.first.get(pid, (0, {}))
            ticks += now_ticks - first_ticks
            for tid, (thread_name, count) in threads.items():
                delta = count - first_threads.get(tid, 0)
                switches += delta
                key = f"{name}:{thread_name}"
                per_thread[key] = per_thread.get(key, 0) + delta
        live = process_tree(self.root)
        memory = [memory_kib(pid) for pid in live]
        return {
            "cpu": 100.0 * ticks / CLOCK_TICKS / seconds,
            "wakeups": switches / seconds,
            "pss": sum(pss for pss, _ in memory) / 1024.0,
            "uss": sum(uss for _, uss in memory) / 1024.0,
            "processes": ", ".join(sorted(process_name(pid) for pid in live)),
            "threads": {key: count / seconds for key, count in per_thread.items()},
        }


def measure(sides, seconds, sample_every=1.0):
    meters = {name: Meter(pid) for name, pid in sides.items()}
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        time.sleep(min(sample_every, max(0.0, deadline - time.monotonic())))
        for meter in meters.values():
            meter.sample()
    return {name: meter.result() for name, meter in meters.items()}


# --------------------------------------------------------------------------- one round

class Round:
    """Installed Ombrin and the reference window, side by side on one display and one bus."""

    def __init__(self, args):
        self.args = args
        self.sandbox = Sandbox()
        self.prefix = tempfile.mkdtemp(prefix="ombrin-bench-prefix-")
        self.display = Xvfb()
        self.bus = PrivateBus()
        self.watcher = FakeStatusNotifierWatcher(self.bus.address)
        self.notifications = FakeNotificationServer(self.bus.address)
        self.ombrin = self.reference = None
        self.logs = []

    def _log(self, name):
        log = open(os.path.join(self.sandbox.root, f"{name}.log"), "wb")
        self.logs.append(log)
        return log

    def start(self):
        subprocess.run(["cmake", "--install", self.args.build, "--prefix", self.prefix], check=True,
                       stdout=subprocess.DEVNULL)
        executable = os.path.join(self.prefix, "lib", "ombrin", "ombrin")
        env = self.sandbox.environment(self.bus, self.display, QUORVANE_DEMO="off")
        env.pop("OMBRIN_PAGE_TEXT_FILE", None)
        self.ombrin = subprocess.Popen([executable], env=env, stdin=subprocess.DEVNULL,
                                       stdout=self._log("ombrin"), stderr=subprocess.STDOUT)
        self.tray = TrayClient(self.bus.address, *self.watcher.wait_for_item(timeout=30))
        key = wait_until(self.sandbox.read_key, timeout=60, message="the daemon never wrote its key")
        reference = os.path.join(self.args.build, "tests", "bench", "bench_reference_window")
        self.reference = subprocess.Popen([reference, self.sandbox.daemon_page(key)], env=env,
                                          stdin=subprocess.DEVNULL, stdout=self._log("reference"),
                                          stderr=subprocess.STDOUT)
        self.display.wait_window("Ombrin", mapped=True, timeout=30)
        self.display.wait_window("Reference", mapped=True, timeout=30)

    def sides(self):
        return {"ombrin": self.ombrin.pid, "reference": self.reference.pid}

    def hide(self):
        self.display.request_close(self.display.wait_window("Ombrin", mapped=True))
        self.reference.send_signal(signal.SIGUSR1)
        self.display.wait_window("Ombrin", mapped=False)
        self.display.wait_window("Reference", mapped=False)

    def show(self):
        self.tray.click(OPEN)
        self.reference.send_signal(signal.SIGUSR2)
        self.display.wait_window("Ombrin", mapped=True)
        self.display.wait_window("Reference", mapped=True)

    def run(self):
        """{state: {side: figures}}."""
        figures = {}
        self.start()
        time.sleep(self.args.settle)  # the pages load and settle: nothing is measured meanwhile
        figures["shown"] = measure(self.sides(), self.args.duration)
        self.hide()
        hidden_at = time.monotonic()
        time.sleep(self.args.settle)
        figures["hidden"] = measure(self.sides(), self.args.duration)
        long_from = hidden_at + self.args.release_after + self.args.settle
        time.sleep(max(0.0, long_from - time.monotonic()))
        figures["hidden-long"] = measure(self.sides(), self.args.duration)
        # Shown again, the page comes back: printed so a run shows that it did.
        self.show()
        time.sleep(self.args.settle)
        figures["shown-again"] = measure(self.sides(), self.args.settle)
        return figures

    def stop(self):
        for process in (self.ombrin, self.reference):
            if process and process.poll() is None:
                process.kill()
                process.wait()
        kill_processes_under(self.sandbox.root)
        for part in (self.watcher, self.notifications, self.bus, self.display):
            part.stop()
        for log in self.logs:
            log.close()
        self.sandbox.remove()
        shutil.rmtree(self.prefix, ignore_errors=True)


# --------------------------------------------------------------------------- report

def summary(values):
    if len(values) == 1:
        return f"{values[0]:9.3f}"
    return f"{min(values):9.3f} {statistics.median(values):9.3f}"


def report(rounds, show_threads):
    several = len(rounds) > 1
    head = "min / median" if several else "value"
    print(f"\n{len(rounds)} round(s); per state and side ({head}):")
    for state in rounds[0]:
        print(f"\n== {state}")
        for metric, unit in (("pss", "MiB"), ("uss", "MiB"), ("cpu", "% core"), ("wakeups", "/s")):
            line = f"  {metric:8} {unit:7}"
            for side in ("ombrin", "reference"):
                line += f"  {side} {summary([r[state][side][metric] for r in rounds])}"
            ratios = [r[state]["ombrin"][metric] / r[state]["reference"][metric]
                      for r in rounds if r[state]["reference"][metric] > 0]
            if ratios:
                line += f"  ratio {summary(ratios)}"
            print(line)
        for side in ("ombrin", "reference"):
            print(f"  {side} processes at the end: {rounds[-1][state][side]['processes']}")
        if show_threads:
            for side in ("ombrin", "reference"):
                busiest = sorted(rounds[-1][state][side]["threads"].items(), key=lambda kv: -kv[1])[:12]
                print(f"  {side} threads (wake-ups/s): "
                      + ", ".join(f"{name} {rate:.2f}" for name, rate in busiest if rate > 0))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(HERE, "..", "..", "build"),
                        help="the build folder (default: build/ of the checkout)")
    parser.add_argument("--duration", type=float, default=30, help="seconds measured per state (default 30)")
    parser.add_argument("--settle", type=float, default=10,
                        help="seconds after a change before measuring (default 10)")
    parser.add_argument("--release-after", type=float, default=DEFAULT_RELEASE_AFTER,
                        help="seconds hidden before hidden-long is measured (default: the shipped delay, "
                             f"{DEFAULT_RELEASE_AFTER})")
    parser.add_argument("--rounds", type=int, default=1, help="rounds, one after the other (default 1)")
    parser.add_argument("--threads", action="store_true", help="also print the busiest threads' wake-ups")
    args = parser.parse_args()
    args.build = os.path.abspath(args.build)

    rounds = []
    for number in range(args.rounds):
        print(f"round {number + 1} of {args.rounds} ...", flush=True)
        bench = Round(args)
        try:
            rounds.append(bench.run())
        finally:
            bench.stop()
    report(rounds, args.threads)


if __name__ == "__main__":
    main()
