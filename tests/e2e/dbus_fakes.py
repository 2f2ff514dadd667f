"""The desktop's D-Bus services, faked for end-to-end tests.

A test starts a private session bus, runs the fake notification server and the
fake tray watcher on it, points the program under test at it through
DBUS_SESSION_BUS_ADDRESS, and then reads what the program showed:

    with PrivateBus() as bus, \\
         FakeNotificationServer(bus.address) as notifications, \\
         FakeStatusNotifierWatcher(bus.address) as watcher:
        app = subprocess.Popen([...], env=bus.environment())
        service, path = watcher.wait_for_item()
        tray = TrayClient(bus.address, service, path)
        wait_until(lambda: tray.tooltip_text() == "Ombrin")
        tray.click("Open Ombrin")
        notifications.wait_for_count(1)

A unittest test case can derive from BusTestCase instead: it gets a bus per
test in self.bus and starts the fakes on it with cleanups of their own.

Every wait takes a deadline and polls; nothing sleeps a fixed time. Needs the
system's python3 with PyGObject (python3-gi) and dbus-daemon.
"""

import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
from dataclasses import dataclass, field

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

DEFAULT_TIMEOUT = 10.0
DEFAULT_INTERVAL = 0.02
CALL_TIMEOUT_MS = 5000

NOTIFICATIONS_NAME = "org.freedesktop.Notifications"
NOTIFICATIONS_PATH = "/org/freedesktop/Notifications"
WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
ITEM_DEFAULT_PATH = "/StatusNotifierItem"
DBUSMENU_INTERFACE = "com.canonical.dbusmenu"


def wait_until(predicate, timeout=DEFAULT_TIMEOUT, interval=DEFAULT_INTERVAL, message=None):
    """Polls predicate until it answers something truthy, and returns that.

    Raises TimeoutError when the deadline passes first. Exceptions from the
    predicate count as "not yet" until the deadline, then are raised.
    """
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = predicate()
            failure = None
        except Exception as error:  # noqa: BLE001 - retried until the deadline
            value, failure = None, error
        if value:
            return value
        if time.monotonic() >= deadline:
            if failure is not None:
                raise failure
            raise TimeoutError(message or f"condition not met within {timeout} s")
        time.sleep(interval)


def connect(address):
    """A client connection to the bus at address, usable from the calling thread."""
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


# --------------------------------------------------------------------------- the bus

_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>{extra}
</busconfig>
"""


class PrivateBus:
    """A session bus of the test's own: no service directories, so nothing on
    the machine is ever activated on it, and nothing of the user's session is
    reached. Use as a context manager, or call stop().

    deny_own: names that no connection may own on this bus."""

    def __init__(self, timeout=DEFAULT_TIMEOUT, deny_own=()):
        self._dir = tempfile.mkdtemp(prefix="ombrin-bus-")
        config = os.path.join(self._dir, "bus.conf")
        denied = "".join(f'\n    <deny own="{name}"/>' for name in deny_own)
        extra = f'\n  <policy context="mandatory">{denied}\n  </policy>' if deny_own else ""
        with open(config, "w", encoding="utf-8") as out:
            out.write(_BUS_CONFIG.format(dir=self._dir, extra=extra))
        self._process = subprocess.Popen(
            ["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
            text=True,
        )
        self.pid = self._process.pid
        ready = threading.Event()
        line = []

        def read_address():
            line.append(self._process.stdout.readline().strip())
            ready.set()

        threading.Thread(target=read_address, daemon=True).start()
        if not ready.wait(timeout) or not line[0]:
            self.stop()
            raise RuntimeError("dbus-daemon did not report its address")
        self.address = line[0]

    def environment(self, base=None, **extra):
        """A copy of base (default: os.environ) that points programs at this bus."""
        env = dict(os.environ if base is None else base)
        env["DBUS_SESSION_BUS_ADDRESS"] = self.address
        # Keep GTK from looking for services that this bus cannot start (accessibility, dconf).
        env.setdefault("NO_AT_BRIDGE", "1")
        env.setdefault("GSETTINGS_BACKEND", "memory")
        env.update(extra)
        return env

    def connect(self):
        return connect(self.address)

    def has_owner(self, name):
        reply = self.connect().call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"), Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        return reply.unpack()[0]

    def stop(self):
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(timeout=DEFAULT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()
        if self._process.stdout:
            self._process.stdout.close()
        shutil.rmtree(self._dir, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start_private_bus():
    """Starts a private bus; answers (address, stop)."""
    bus = PrivateBus()
    return bus.address, bus.stop


# --------------------------------------------------------------------------- services

class ServiceThread:
    """Runs a GLib main loop on a thread of its own, with its own connection to
    the bus; the objects it exports answer on that thread, so the test's thread
    stays free to wait. Subclasses export their objects in _setup()."""

    def __init__(self, address):
        self.address = address
        self._lock = threading.Lock()
        self._context = GLib.MainContext.new()
        self._loop = GLib.MainLoop.new(self._context, False)
        self._ready = threading.Event()
        self._failure = None
        self.connection = None
        self._thread = threading.Thread(target=self._run, name=type(self).__name__, daemon=True)
        self._thread.start()
        if not self._ready.wait(DEFAULT_TIMEOUT):
            raise RuntimeError(f"{type(self).__name__} did not start")
        if self._failure:
            self._thread.join(DEFAULT_TIMEOUT)
            raise self._failure

    def _run(self):
        self._context.push_thread_default()
        try:
            self.connection = connect(self.address)
            self._setup(self.connection)
            # A call answered after the subscriptions were sent means the bus has them in force: a signal
            # sent once the constructor returns reaches them.
            self.connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "GetId", None, None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        except Exception as error:  # noqa: BLE001 - handed to the starting thread
            self._failure = error
            self._ready.set()
            self._context.pop_thread_default()
            return
        self._ready.set()
        self._loop.run()
        self.connection.close_sync(None)
        self._context.pop_thread_default()

    def _setup(self, connection):
        raise NotImplementedError

    def run_on_loop(self, function):
        """Runs function on the service thread and answers its result."""
        done = threading.Event()
        result = []

        def call():
            try:
                result.append((True, function()))
            except Exception as error:  # noqa: BLE001 - handed back to the caller
                result.append((False, error))
            done.set()
            return GLib.SOURCE_REMOVE

        self._context.invoke_full(GLib.PRIORITY_DEFAULT, call)
        if not done.wait(DEFAULT_TIMEOUT):
            raise TimeoutError("the service thread did not answer")
        ok, value = result[0]
        if not ok:
            raise value
        return value

    def own_name(self, connection, name):
        reply = connection.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            GLib.Variant("(su)", (name, 4)), GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)
        if reply.unpack()[0] != 1:
            raise RuntimeError(f"{name} is already owned on this bus")

    def stop(self):
        if self._thread.is_alive():
            self._context.invoke_full(GLib.PRIORITY_DEFAULT, lambda: self._loop.quit())
            self._thread.join(DEFAULT_TIMEOUT)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


@dataclass
class Notification:
    """One Notify call with every field as received."""

    app_name: str
    replaces_id: int
    app_icon: str
    summary: str
    body: str
    actions: list
    hints: dict
    expire_timeout: int
    sender: str = ""
    id: int = 0


_NOTIFICATIONS_XML = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg name="name" type="s" direction="out"/><arg name="vendor" type="s" direction="out"/>
      <arg name="version" type="s" direction="out"/><arg name="spec_version" type="s" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg name="capabilities" type="as" direction="out"/></method>
    <method name="Notify">
      <arg name="app_name" type="s" direction="in"/><arg name="replaces_id" type="u" direction="in"/>
      <arg name="app_icon" type="s" direction="in"/><arg name="summary" type="s" direction="in"/>
      <arg name="body" type="s" direction="in"/><arg name="actions" type="as" direction="in"/>
      <arg name="hints" type="a{sv}" direction="in"/><arg name="expire_timeout" type="i" direction="in"/>
      <arg name="id" type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg name="id" type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg name="id" type="u"/><arg name="reason" type="u"/></signal>
    <signal name="ActionInvoked"><arg name="id" type="u"/><arg name="action_key" type="s"/></signal>
  </interface>
</node>"""


class FakeNotificationServer(ServiceThread):
    """Owns org.freedesktop.Notifications and records every Notify call.

    capabilities: what GetCapabilities answers ("body-markup" makes clients
    escape markup). hold_replies_until: answer no Notify call until that many
    have arrived (or hold_timeout passes), to show that callers do not wait for
    each other; hold_after: the first that many are answered at once, and only
    later ones are held.

    As a real server does, a Notify whose replaces_id names a notice still on
    screen replaces it and answers its id, and CloseNotification takes a notice
    off the screen with NotificationClosed (reason 3); on_screen tells what is
    left.
    """

    def __init__(self, address, capabilities=("body", "body-markup"), hold_replies_until=0,
                 hold_timeout=DEFAULT_TIMEOUT, hold_after=0):
        self.capabilities = list(capabilities)
        self._hold_until = hold_replies_until
        self._hold_after = hold_after
        self._hold_timeout = hold_timeout
        self._held = []
        self._notifications = []
        self._closed = []
        self._on_screen = {}
        self._capability_requests = 0
        self.most_pending = 0
        super().__init__(address)

    def _setup(self, connection):
        info = Gio.DBusNodeInfo.new_for_xml(_NOTIFICATIONS_XML).interfaces[0]
        connection.register_object(NOTIFICATIONS_PATH, info, self._on_call, None, None)
        self.own_name(connection, NOTIFICATIONS_NAME)

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("ombrin-test-notifications", "ombrin", "1.0", "1.2")))
        elif method == "GetCapabilities":
            with self._lock:
                self._capability_requests += 1
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "Notify":
            self._on_notify(sender, parameters, invocation)
        elif method == "CloseNotification":
            ident = parameters.unpack()[0]
            with self._lock:
                self._closed.append(ident)
                shown = self._on_screen.pop(ident, None)
            invocation.return_value(None)
            if shown is not None:
                connection.emit_signal(shown.sender, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "NotificationClosed",
                                       GLib.Variant("(uu)", (ident, 3)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _on_notify(self, sender, parameters, invocation):
        fields = parameters.unpack()
        with self._lock:
            replaces = fields[1]
            ident = replaces if replaces in self._on_screen else len(self._notifications) + 1
            notification = Notification(*fields, sender=sender, id=ident)
            self._notifications.append(notification)
            self._on_screen[ident] = notification
            if not self._hold_until or len(self._notifications) <= self._hold_after:
                invocation.return_value(GLib.Variant("(u)", (notification.id,)))
                return
            self._held.append((invocation, notification.id))
            self.most_pending = max(self.most_pending, len(self._held))
            release = len(self._held) >= self._hold_until
            if len(self._held) == 1 and not release:
                timer = GLib.timeout_source_new(int(self._hold_timeout * 1000))
                timer.set_callback(lambda *_: self._release_held() or GLib.SOURCE_REMOVE)
                timer.attach(self._context)
        if release:
            self._release_held()

    def _release_held(self):
        with self._lock:
            held, self._held = self._held, []
            self._hold_until = 0
        for invocation, ident in held:
            invocation.return_value(GLib.Variant("(u)", (ident,)))

    @property
    def notifications(self):
        with self._lock:
            return list(self._notifications)

    def invoke(self, notification, action="default"):
        """The user clicks the notification (its default action) or one of its buttons."""
        self.run_on_loop(lambda: self.connection.emit_signal(
            notification.sender, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "ActionInvoked",
            GLib.Variant("(us)", (notification.id, action))))

    def close(self, notification, reason=2):
        """The notification goes away (2: the user dismissed it)."""
        with self._lock:
            self._on_screen.pop(notification.id, None)
        self.run_on_loop(lambda: self.connection.emit_signal(
            notification.sender, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME, "NotificationClosed",
            GLib.Variant("(uu)", (notification.id, reason))))

    @property
    def capability_requests(self):
        with self._lock:
            return self._capability_requests

    @property
    def closed(self):
        with self._lock:
            return list(self._closed)

    @property
    def on_screen(self):
        """The notices shown now, each as last replaced, in the order they first came."""
        with self._lock:
            return [self._on_screen[ident] for ident in sorted(self._on_screen)]

    def wait_for_count(self, count, timeout=DEFAULT_TIMEOUT):
        """Waits until at least count notifications arrived; answers them all."""
        return wait_until(lambda: len(self.notifications) >= count and self.notifications, timeout,
                          message=f"expected {count} notification(s), got {self.notifications}")

    def wait_for(self, predicate, timeout=DEFAULT_TIMEOUT):
        """Waits for a notification that matches predicate; answers it."""
        def find():
            return next((n for n in self.notifications if predicate(n)), None)
        return wait_until(find, timeout, message=f"no matching notification among {self.notifications}")


_WATCHER_XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""


@dataclass(frozen=True)
class RegisteredItem:
    service: str  # bus name to call the item at
    path: str  # object path of the item
    sender: str  # unique name of the registering connection
    argument: str  # what RegisterStatusNotifierItem received


class FakeStatusNotifierWatcher(ServiceThread):
    """Owns org.kde.StatusNotifierWatcher, as a desktop's tray host would, and
    records every item that registers. An item whose connection leaves the bus
    is dropped, as a real watcher does.

    export_delay: seconds between taking the name and exporting the object, as
    some real watchers do (registrations in between fail with UnknownObject).
    host: whether a tray host has registered with it; set_host() changes that."""

    def __init__(self, address, export_delay=0, host=True):
        self._items = []
        self._registrations = []
        self._export_delay = export_delay
        self._host = host
        self._attempts = 0
        self._host_queries = 0
        super().__init__(address)

    def _setup(self, connection):
        connection.signal_subscribe(
            "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus", None,
            Gio.DBusSignalFlags.NONE, self._on_owner_changed)
        if self._export_delay:
            connection.add_filter(self._count_attempts)
        self.own_name(connection, WATCHER_NAME)
        if self._export_delay:
            source = GLib.timeout_source_new(int(self._export_delay * 1000))
            source.set_callback(lambda *_: self._export(connection) or GLib.SOURCE_REMOVE)
            source.attach(self._context)
        else:
            self._export(connection)

    def _export(self, connection):
        info = Gio.DBusNodeInfo.new_for_xml(_WATCHER_XML).interfaces[0]
        connection.register_object(WATCHER_PATH, info, self._on_call, self._on_property, None)

    def _count_attempts(self, connection, message, incoming):
        if incoming and message.get_member() == "RegisterStatusNotifierItem":
            with self._lock:
                self._attempts += 1
        return message

    @property
    def attempts(self):
        """RegisterStatusNotifierItem calls that arrived, answered or not (with an export delay only)."""
        with self._lock:
            return self._attempts

    @property
    def host_queries(self):
        """How often an item asked whether a tray host is there."""
        with self._lock:
            return self._host_queries

    def set_host(self, present):
        """A tray host registers with the watcher, or goes."""
        def change():
            self._host = present
            self.connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME,
                                        "StatusNotifierHostRegistered" if present else "StatusNotifierHostUnregistered",
                                        None)
        self.run_on_loop(change)

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            argument = parameters.unpack()[0]
            if argument.startswith("/"):
                item = RegisteredItem(sender, argument, sender, argument)
            else:
                item = RegisteredItem(argument, ITEM_DEFAULT_PATH, sender, argument)
            with self._lock:
                self._registrations.append(item)
                self._items = [i for i in self._items if (i.service, i.path) != (item.service, item.path)]
                self._items.append(item)
            invocation.return_value(None)
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemRegistered",
                                   GLib.Variant("(s)", (f"{item.service}{item.path}",)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _on_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [f"{i.service}{i.path}" for i in self.items])
        if name == "IsStatusNotifierHostRegistered":
            with self._lock:
                self._host_queries += 1
            return GLib.Variant("b", self._host)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def _on_owner_changed(self, connection, sender, path, interface, signal, parameters):
        name, _old, new = parameters.unpack()
        if new:
            return
        with self._lock:
            gone = [i for i in self._items if name in (i.service, i.sender)]
            self._items = [i for i in self._items if i not in gone]
        for item in gone:
            connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, "StatusNotifierItemUnregistered",
                                   GLib.Variant("(s)", (f"{item.service}{item.path}",)))

    @property
    def items(self):
        """Items registered and still on the bus."""
        with self._lock:
            return list(self._items)

    @property
    def registrations(self):
        """Every RegisterStatusNotifierItem call, in order."""
        with self._lock:
            return list(self._registrations)

    def wait_for_item(self, timeout=DEFAULT_TIMEOUT):
        """Waits for a registered item; answers (service, path) of the latest."""
        item = wait_until(lambda: self.items and self.items[-1], timeout, message="no tray item registered")
        return item.service, item.path

    def wait_for_no_item(self, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: not self.items, timeout, message=f"tray items still registered: {self.items}")


class SignalRecorder(ServiceThread):
    """Records the signals a sender emits, e.g. NewToolTip or XAyatanaNewLabel."""

    def __init__(self, address, sender=None, interface=None, member=None, path=None):
        self._filter = (sender, interface, member, path)
        self._signals = []
        super().__init__(address)

    def _setup(self, connection):
        sender, interface, member, path = self._filter
        connection.signal_subscribe(sender, interface, member, path, None, Gio.DBusSignalFlags.NONE,
                                    self._on_signal)

    def _on_signal(self, connection, sender, path, interface, member, parameters):
        with self._lock:
            self._signals.append((member, parameters.unpack() if parameters else ()))

    @property
    def signals(self):
        """(member, arguments) of every signal seen, in order."""
        with self._lock:
            return list(self._signals)

    def wait_for(self, member, arguments=None, timeout=DEFAULT_TIMEOUT):
        def seen():
            return any(m == member and (arguments is None or tuple(a) == tuple(arguments))
                       for m, a in self.signals)
        return wait_until(seen, timeout, message=f"no {member}{arguments or ''} among {self.signals}")


# --------------------------------------------------------------------------- the tray item, as a host reads it

@dataclass
class MenuEntry:
    """One item of a dbusmenu layout as a host shows it."""

    id: int
    label: str
    enabled: bool
    type: str
    visible: bool
    properties: dict = field(default_factory=dict)
    children: list = field(default_factory=list)

    @property
    def is_separator(self):
        return self.type == "separator"

    @property
    def text(self):
        """The label as shown: "__" is one underscore, other underscores mark access keys."""
        return self.label.replace("__", "\0").replace("_", "").replace("\0", "_")


class TrayClient:
    """Reads a StatusNotifierItem and drives its dbusmenu, as a tray host does."""

    def __init__(self, address, service, path=ITEM_DEFAULT_PATH):
        self.connection = connect(address)
        self.service = service
        self.path = path

    def _call(self, path, interface, method, parameters=None, reply_type=None):
        return self.connection.call_sync(
            self.service, path, interface, method, parameters,
            GLib.VariantType(reply_type) if reply_type else None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None)

    def raw_property(self, name):
        """The property as a GLib.Variant."""
        reply = self._call(self.path, "org.freedesktop.DBus.Properties", "Get",
                           GLib.Variant("(ss)", (ITEM_INTERFACE, name)), "(v)")
        return reply.get_child_value(0).get_variant()

    def property(self, name):
        return self.raw_property(name).unpack()

    def properties(self):
        reply = self._call(self.path, "org.freedesktop.DBus.Properties", "GetAll",
                           GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")
        return reply.unpack()[0]

    def tooltip(self):
        """(icon name, icon pixmaps, title, description)."""
        return self.property("ToolTip")

    def tooltip_text(self):
        return self.tooltip()[2]

    def label(self):
        return self.property("XAyatanaLabel")

    def icon_pixmaps(self, name="IconPixmap"):
        """[(width, height, ARGB32 bytes in network order)] of IconPixmap or another pixmap property."""
        pixmaps = self.raw_property(name)
        result = []
        for i in range(pixmaps.n_children()):
            entry = pixmaps.get_child_value(i)
            data = entry.get_child_value(2).get_data_as_bytes().get_data()
            result.append((entry.get_child_value(0).get_int32(), entry.get_child_value(1).get_int32(), bytes(data)))
        return result

    def menu_path(self):
        return self.property("Menu")

    def call_item(self, method, *arguments, signature="(ii)"):
        """Calls Activate, SecondaryActivate, ContextMenu or Scroll on the item."""
        self._call(self.path, ITEM_INTERFACE, method, GLib.Variant(signature, arguments))

    def menu_layout(self):
        """The root's children as MenuEntry values (with their own children)."""
        reply = self._call(self.menu_path(), DBUSMENU_INTERFACE, "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        _revision, root = reply.unpack()
        return [self._entry(child) for child in root[2]]

    def _entry(self, node):
        ident, properties, children = node
        return MenuEntry(
            id=ident,
            label=properties.get("label", ""),
            enabled=properties.get("enabled", True),
            type=properties.get("type", "standard"),
            visible=properties.get("visible", True),
            properties=properties,
            children=[self._entry(child) for child in children],
        )

    def menu_item(self, text):
        """The top-level entry whose shown text is text; None when there is none."""
        return next((e for e in self.menu_layout() if not e.is_separator and e.text == text), None)

    def wait_for_menu_item(self, text, enabled=None, timeout=DEFAULT_TIMEOUT):
        """Waits for an entry showing text (and, when given, that enabled state)."""
        def found():
            entry = self.menu_item(text)
            return entry if entry and (enabled is None or entry.enabled == enabled) else None
        return wait_until(found, timeout, message=f"no menu item {text!r} (enabled={enabled}): "
                                                  f"{[(e.text, e.enabled) for e in self.menu_layout()]}")

    def about_to_show(self, ident=0):
        """Tells the menu that a host is about to show the entry (0: the whole menu)."""
        self._call(self.menu_path(), DBUSMENU_INTERFACE, "AboutToShow", GLib.Variant("(i)", (ident,)), "(b)")

    def click_id(self, ident, timestamp=0):
        """Sends the dbusmenu "clicked" event to the entry with that numeric id."""
        self._call(self.menu_path(), DBUSMENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (ident, "clicked", GLib.Variant("i", 0), timestamp)))

    def click(self, text, timestamp=0):
        """Clicks the entry showing text, whether or not it is enabled (as the
        dbusmenu server would deliver it); answers that entry."""
        entry = self.menu_item(text)
        if entry is None:
            raise LookupError(f"no menu item {text!r}")
        self.click_id(entry.id, timestamp)
        return entry


# --------------------------------------------------------------------------- a test case on a private bus

class BusTestCase(unittest.TestCase):
    """A private bus per test in self.bus; the fakes started through it stop with the test."""

    def setUp(self):
        super().setUp()
        self.bus = PrivateBus()
        self.addCleanup(self.bus.stop)

    def start_tray_watcher(self, **options):
        watcher = FakeStatusNotifierWatcher(self.bus.address, **options)
        self.addCleanup(watcher.stop)
        return watcher

    def start_notification_server(self, **options):
        server = FakeNotificationServer(self.bus.address, **options)
        self.addCleanup(server.stop)
        return server

    def tray_client(self, watcher, timeout=DEFAULT_TIMEOUT):
        """A TrayClient of the item that registers with watcher, once it has."""
        return TrayClient(self.bus.address, *watcher.wait_for_item(timeout=timeout))
