"""What the whole-product tests share: the built host with the stand-in vovi
and the stand-in service, and the accessibility tree the user's assistive
technology sees. Run inside scripts/test-session (a display, a session bus
with the accessibility bus, a keyring)."""

import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time

import pyatspi

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
HOST = os.path.join(ROOT, "build", "bin", "qor-desktop")
SERVICE = os.path.join(ROOT, "sim", "service", "server.mjs")


class Checks:
    def __init__(self):
        self.results = []

    def __call__(self, name, ok, detail=""):
        ok = bool(ok)
        self.results.append(ok)
        print(("ok - " if ok else "not ok - ") + name + ("" if ok or not detail else f" ({detail})"), flush=True)
        return ok

    def failed(self):
        return self.results.count(False)

    def summary(self):
        failed = self.failed()
        print(f"{len(self.results) - failed} passed, {failed} failed", flush=True)
        return 1 if failed else 0


def eventually(condition, within=20.0):
    until = time.time() + within
    while time.time() < until:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    return condition()


def application():
    """The running host as the registry lists it. The registry may still list
    a host that has just ended (the previous test's), whose calls fail: such
    an entry is passed over, and a registry that fails while its tree changes
    counts as no host yet, so the caller's eventually() asks again."""
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        count = desktop.childCount
    except Exception:
        return None
    for i in range(count):
        try:
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "qor-desktop":
                app.childCount
                return app
        except Exception:
            continue
    return None


def frames():
    app = application()
    try:
        return [] if app is None else [app.getChildAtIndex(i) for i in range(app.childCount)]
    except Exception:
        return []


def main_window():
    """The main window: the host's first window."""
    f = frames()
    return f[0] if f else None


def sheet():
    """The tray sheet: made after the main window, so the second frame."""
    f = frames()
    return f[1] if len(f) > 1 else None


def nodes(root):
    out, stack = [], [root]
    while stack:
        node = stack.pop()
        try:
            out.append(node)
            stack.extend(node.getChildAtIndex(i) for i in range(node.childCount - 1, -1, -1))
        except Exception:
            pass
    return out


def role(node):
    try:
        return node.getRoleName()
    except Exception:
        return ""


def name(node):
    try:
        return node.name or ""
    except Exception:
        return ""


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except Exception:
        return ""


def has_state(node, state):
    try:
        return node.getState().contains(state)
    except Exception:
        return False


def find_all(role_name, pattern, frame=None):
    frame = frame if frame is not None else sheet()
    if frame is None:
        return []
    return [n for n in nodes(frame) if role(n) == role_name and re.search(pattern, name(n))]


def find(role_name, pattern, frame=None):
    found = find_all(role_name, pattern, frame)
    return found[0] if found else None


def showing_text(pattern, frame=None):
    """Whether any text the user can read in the frame matches."""
    frame = frame if frame is not None else sheet()
    if frame is None:
        return False
    return any(re.search(pattern, name(n)) or re.search(pattern, text_of(n)) for n in nodes(frame))


def press(node):
    """The element's own action, as a screen reader's activate does."""
    if node is None:
        return False
    try:
        node.queryAction().doAction(0)
        return True
    except Exception:
        return False


def dump(frame=None, out=sys.stdout):
    """The tree as the user's assistive technology reads it, for a failing run."""
    frame = frame if frame is not None else sheet()
    if frame is None:
        return
    for n in nodes(frame):
        label = name(n) or text_of(n)[:80]
        if label:
            out.write(f"  [{role(n)}] {label}\n")


BUS_WITHOUT_SERVICES = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def session_without_services(work):
    """A session bus that starts nothing on demand, so no keyring answers on
    it; gives the bus daemon and the variables that send a host to it while
    it stays on this session's accessibility bus."""
    config = os.path.join(work, "bus.conf")
    with open(config, "w") as f:
        f.write(BUS_WITHOUT_SERVICES)
    bus = subprocess.Popen(["dbus-daemon", "--config-file=" + config, "--print-address", "--nofork"],
                           stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    answer = subprocess.run(["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                             "--method", "org.a11y.Bus.GetAddress"], capture_output=True, text=True).stdout
    a11y = re.search(r"'([^']*)'", answer)
    return bus, {"DBUS_SESSION_BUS_ADDRESS": address, "AT_SPI_BUS_ADDRESS": a11y.group(1) if a11y else ""}


def free_port():
    """A port nothing listens on now; other test runs may share the machine."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Product:
    """The host with its stand-ins, each in a throwaway place of its own."""

    def __init__(self, env=None, service=True):
        self.port = free_port()
        self.work = tempfile.mkdtemp(prefix="qor-product-")
        self.env = dict(os.environ)
        self.env.pop("NO_AT_BRIDGE", None)
        self.env.update({"QOR_ORIGIN": f"http://127.0.0.1:{self.port}", "QOR_LOG": "info"})
        self.env.update(env or {})
        self.log_path = os.path.join(self.work, "host.log")
        self.service = None
        self.host = None
        self.host_program = HOST
        if service:
            self.start_service()

    def start_service(self):
        self.service_log = open(os.path.join(self.work, "service.log"), "a")
        self.service = subprocess.Popen(["node", SERVICE, "--port", str(self.port), "--outside-port", "0"],
                                        stdout=self.service_log, stderr=subprocess.STDOUT)
        # Listening once it says where.
        eventually(lambda: "stand-in on" in open(os.path.join(self.work, "service.log")).read()
                   or self.service.poll() is not None, 10)

    def stop_service(self):
        if self.service is not None and self.service.poll() is not None:
            print(f"the stand-in service had ended with {self.service.returncode}:")
            sys.stdout.write(open(os.path.join(self.work, "service.log")).read())
        if self.service is not None:
            self.service.terminate()
            self.service.wait(timeout=10)
            self.service = None

    def start(self, args=()):
        # The accessibility registry lets go of an earlier host before the
        # next one registers.
        eventually(lambda: application() is None, 15)
        self.log_file = open(self.log_path, "w")
        self.host = subprocess.Popen([self.host_program, *args], env=self.env, stdout=self.log_file,
                                     stderr=subprocess.STDOUT)

    def log(self):
        with open(self.log_path) as f:
            return f.read()

    def logged(self, pattern):
        return re.search(pattern, self.log())

    def second_launch(self, args=()):
        """This desktop shows no tray: a second launch is the way to the sheet."""
        return subprocess.run([self.host_program, *args], env=self.env, timeout=30, capture_output=True).returncode

    def quit(self):
        """SIGTERM, as the tray's Quit does; gives the exit code."""
        code = None
        if self.host is not None:
            self.host.send_signal(signal.SIGTERM)
            try:
                code = self.host.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.host.kill()
                code = -9
            self.log_file.close()
            self.host = None
        self.stop_service()
        return code
