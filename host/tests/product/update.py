#!/usr/bin/python3
"""Updating as a user meets it: the host built for this test (it looks a second
after start and trusts this test's certificate authority and signer), the
stand-in service offering a release over https, and the desktop's tray played
by a status notifier watcher on the private session bus, through which the
user's click on the menu item arrives. Run inside scripts/test-session by
scripts/test-product."""

import base64
import json
import os
import re
import signal
import stat
import subprocess
import sys
import shutil
import tempfile
import time

from gi.repository import Gio, GLib

from product import ROOT, SERVICE, Checks

HOST = os.path.join(ROOT, "build", "bin", "qor-desktop-update-test")
# An ELF program marked here as a type-2 AppImage: it notes its process id
# and environment, then becomes the host.
FAKE_APPIMAGE = os.path.join(ROOT, "build", "bin", "qor-test-fake-appimage")
VERSION = "9.9.9"
OFFER = "Restart to update to qor " + VERSION
check = Checks()

WATCHER_XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""


def eventually_on_bus(condition, within=20.0):
    """Turns the bus's main context while it waits, so the watcher answers."""
    context = GLib.MainContext.default()
    until = time.time() + within
    while True:
        while context.pending():
            context.iteration(False)
        value = condition()
        if value or time.time() >= until:
            return value
        time.sleep(0.05)


class Watcher:
    """The desktop's side of the tray: takes the items that register."""

    def __init__(self, bus):
        self.bus = bus
        self.items = []
        node = Gio.DBusNodeInfo.new_for_xml(WATCHER_XML)
        self.object = bus.register_object("/StatusNotifierWatcher", node.interfaces[0], self._call, self._property,
                                          None)
        self.owned = False
        self.name = Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                                                   lambda *_: setattr(self, "owned", True), None)

    def close(self):
        """The desktop's tray goes: the name and the object are given up."""
        Gio.bus_unown_name(self.name)
        self.bus.unregister_object(self.object)

    def _call(self, _bus, sender, _path, _iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.items.append((sender, params.unpack()[0]))
        invocation.return_value(None)

    def _property(self, _bus, _sender, _path, _iface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [item for _, item in self.items])
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        return GLib.Variant("i", 0)

    def item_of(self, pid):
        """The item a process with this id registered, if it did."""
        for sender, item in self.items:
            if item.startswith(f"org.kde.StatusNotifierItem-{pid}-"):
                return item
        return None

    def menu(self, item):
        """The item's menu as (id, label) pairs, in order."""
        reply = self.bus.call_sync(item, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
        _, (_, _, children) = reply.unpack()
        return [(child[0], child[1].get("label", "")) for child in children]

    def click(self, item, menu_id):
        self.bus.call_sync(item, "/MenuBar", "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (menu_id, "clicked", GLib.Variant("s", ""), 0)), None,
                           Gio.DBusCallFlags.NONE, 5000, None)


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, **kw)


def make_authority(work):
    """A certificate authority of this run, and the stand-in's certificate for 127.0.0.1."""
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run(["openssl", "req", "-x509", *ec, "-days", "2", "-subj", "/CN=qor update test authority",
         "-keyout", "ca.key", "-out", "ca.pem"], cwd=work)
    run(["openssl", "req", *ec, "-subj", "/CN=127.0.0.1", "-keyout", "server.key", "-out", "server.csr"], cwd=work)
    with open(os.path.join(work, "san.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
         "-days", "2", "-extfile", "san.ext", "-out", "server.pem"], cwd=work)


def make_signer(work, name):
    """A minisign key pair without a password; the public key as the host takes it."""
    pub, sec = os.path.join(work, name + ".pub"), os.path.join(work, name + ".key")
    run(["minisign", "-G", "-W", "-p", pub, "-s", sec])
    return sec, base64.b64encode(open(pub, "rb").read()).decode()


def sign(secret_key, path):
    run(["minisign", "-S", "-s", secret_key, "-m", path, "-x", path + ".minisig", "-t", "qor " + VERSION])
    return base64.b64encode(open(path + ".minisig", "rb").read()).decode()


def publish(release, origin, signature):
    manifest = {"version": VERSION, "notes": "A newer qor", "pub_date": "2026-12-01T00:00:00Z",
                "platforms": {"linux-x86_64": {"url": f"{origin}/downloads/qor.AppImage", "signature": signature}}}
    with open(os.path.join(release, "manifest.json"), "w") as f:
        json.dump(manifest, f)


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A process that has ended but not been reaped yet is no longer running.
    try:
        return open(f"/proc/{pid}/stat").read().split(") ")[1][0] != "Z"
    except OSError:
        return False


def stop(host):
    host.send_signal(signal.SIGTERM)
    try:
        return host.wait(timeout=15)
    except subprocess.TimeoutExpired:
        host.kill()
        return -9


def owned_folder():
    """A folder of the test's own outside the temporary ones, on a chain of
    folders only root or this user can change: the host replaces a running
    copy only there. Beside the host when that is such a place (a checkout
    may lie in /tmp), else in the first of a few others that is."""
    def safe(folder):
        folder = os.path.realpath(folder)
        while True:
            st = os.stat(folder)
            if (st.st_mode & 0o022) or st.st_uid not in (0, os.geteuid()) or \
                    folder in ("/tmp", "/var/tmp", "/dev/shm", tempfile.gettempdir()):
                return False
            if folder == "/":
                return True
            folder = os.path.dirname(folder)
    for base in (os.path.dirname(HOST), os.path.expanduser("~"), "/root", "/var/lib", "/opt"):
        if os.path.isdir(base) and safe(base):
            return tempfile.mkdtemp(prefix="qor-update-copy-", dir=base)
    return None


def main():
    work = tempfile.mkdtemp(prefix="qor-update-")
    copy_home = owned_folder()
    if copy_home is None:
        print("skipped: no folder outside the temporary ones to keep the running copy in")
        return 0
    release = os.path.join(work, "release")
    os.mkdir(release)
    make_authority(work)
    signer, pubkey = make_signer(work, "release")
    stranger, _ = make_signer(work, "stranger")
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus)
    eventually_on_bus(lambda: watcher.owned, 5)

    service = subprocess.Popen(["node", SERVICE, "--port", "0", "--outside-port", "0",
                                "--tls", os.path.join(work, "server.pem"), os.path.join(work, "server.key"),
                                "--release", release], stdout=subprocess.PIPE, text=True)
    origin = re.search(r"on (https://127\.0\.0\.1:\d+) ", service.stdout.readline()).group(1)

    # The running copy is an AppImage (the host runs inside its mount,
    # APPDIR); the new one, once in its place and started, notes its process
    # id and environment and becomes the host again.
    running = os.path.join(copy_home, "qor.AppImage")
    with open(running, "w") as f:
        f.write("#!/bin/sh\nexit 3\n")
    os.chmod(running, 0o755)
    restarted_note = os.path.join(work, "restarted.env")
    new_copy = os.path.join(release, "qor.AppImage")
    with open(FAKE_APPIMAGE, "rb") as f:
        image = bytearray(f.read())
    image[8:11] = b"AI\x02"
    with open(new_copy, "wb") as f:
        f.write(image)

    env = dict(os.environ)
    appdir = os.path.dirname(HOST)
    env.update({"QOR_ORIGIN": origin, "QOR_LOG": "info", "APPIMAGE": running, "APPDIR": appdir,
                "LD_LIBRARY_PATH": os.path.join(appdir, "usr", "lib"),
                "QOR_TEST_APPIMAGE_NOTE": restarted_note, "QOR_TEST_APPIMAGE_HOST": HOST,
                "QOR_TEST_UPDATE_CA": os.path.join(work, "ca.pem"), "QOR_TEST_UPDATE_PUBKEY": pubkey})
    log_path = os.path.join(work, "host.log")
    log = open(log_path, "a")
    read_log = lambda: open(log_path).read()
    restarted = None
    try:
        # Releases the host must refuse: each is logged and never offered.
        good = sign(signer, new_copy)
        with open(new_copy, "rb") as f:
            new_bytes = f.read()
        by_stranger = sign(stranger, new_copy)
        flipped = bytearray(new_bytes)
        flipped[len(flipped) // 2] ^= 1
        for name, signature, served, why in [
            ("a flipped byte in the download", good, bytes(flipped),
             "update check: The signature verification failed"),
            ("a signature by another key", by_stranger, new_bytes,
             "update check: The signature was created with a different key than the one provided"),
        ]:
            with open(new_copy, "wb") as f:
                f.write(served)
            publish(release, origin, signature)
            mark = len(read_log())
            host = subprocess.Popen([HOST], env=env, stdout=log, stderr=subprocess.STDOUT)
            refused = eventually_on_bus(lambda: re.search(re.escape(why) + ".*", read_log()[mark:]), 30)
            item = eventually_on_bus(lambda: watcher.item_of(host.pid), 10)
            labels = [label for _, label in watcher.menu(item)] if item else []
            check(f"{name}: refused and logged", refused is not None and "downloaded and verified" not in read_log()[mark:],
                  refused.group(0) if refused else "no refusal logged")
            check(f"{name}: the tray offers nothing", item is not None and OFFER not in labels, str(labels))
            check(f"{name}: the host ends with code 0", stop(host) == 0)
        with open(new_copy, "wb") as f:
            f.write(new_bytes)
        publish(release, origin, good)
        check("the running copy is untouched by refused releases", open(running).read() == "#!/bin/sh\nexit 3\n")

        # The signed release: offered after the first look, installed when chosen.
        mark = len(read_log())
        host = subprocess.Popen([HOST], env=env, stdout=log, stderr=subprocess.STDOUT)
        offered = eventually_on_bus(lambda: f"update {VERSION} downloaded and verified; offering it in the tray"
                             in read_log()[mark:], 30)
        check("the signed release is found, downloaded and verified", offered and
              f"update {VERSION} found; downloading" in read_log()[mark:])
        item = eventually_on_bus(lambda: watcher.item_of(host.pid), 10)
        menu = eventually_on_bus(lambda: item and (lambda m: m if OFFER in [l for _, l in m] else None)(watcher.menu(item)), 10)
        labels = [label for _, label in menu] if menu else []
        check("the tray offers the update right after its title",
              len(labels) > 1 and labels[0].startswith("qor · ") and labels[1] == OFFER, str(labels))
        if menu:
            watcher.click(item, next(i for i, label in menu if label == OFFER))
        try:
            code = host.wait(timeout=20)
        except subprocess.TimeoutExpired:
            code = stop(host)
        check("choosing it ends the running host with code 0", code == 0, f"exit {code}")
        check("the install is logged", f"installing update {VERSION}" in read_log()[mark:])
        check("the running copy is the verified release, executable",
              open(running, "rb").read() == new_bytes and os.stat(running).st_mode & stat.S_IXUSR)
        check("nothing is left beside it", os.listdir(copy_home) == ["qor.AppImage"])
        note = eventually_on_bus(lambda: os.path.exists(restarted_note) and open(restarted_note).read(), 10)
        lines = note.splitlines() if note else []
        restarted = int(lines[0][4:]) if lines and lines[0].startswith("pid=") else None
        check("the new copy is started", restarted is not None)
        check("the new copy starts without the old runtime's variables and libraries",
              not any(l.startswith(("APPDIR=", "APPIMAGE=", "LD_LIBRARY_PATH=")) for l in lines), note or "")
        if restarted:
            # The restarted copy is the running host: its tray item registers
            # and it starts its own vovi, rather than handing itself over.
            check("the new copy becomes the running host", eventually_on_bus(lambda: watcher.item_of(restarted), 20))
            check("the new copy starts vovi",
                  eventually_on_bus(lambda: read_log()[mark:].count("vovi (stand-in): simulating") >= 2, 20))
            check("the new copy keeps running", alive(restarted))
    finally:
        if restarted and alive(restarted):
            os.kill(restarted, signal.SIGTERM)
            eventually_on_bus(lambda: not alive(restarted), 15)
        service.terminate()
        service.wait(timeout=10)
        log.close()
        shutil.rmtree(copy_home, ignore_errors=True)
    if check.failed():
        sys.stdout.write(open(log_path).read())
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
