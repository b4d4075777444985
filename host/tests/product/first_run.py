#!/usr/bin/python3
"""The product as a new user meets it: the built host with the stand-in vovi
and the stand-in service, driven through the accessibility tree as assistive
technology would. Run inside scripts/test-session (a display, a session bus
with the accessibility bus, a keyring) by scripts/test-product."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
HOST = os.path.join(ROOT, "build", "bin", "qor-desktop")
results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(("ok - " if ok else "not ok - ") + name + ("" if ok or not detail else f" ({detail})"), flush=True)
    return ok


def eventually(condition, within=20.0):
    until = time.time() + within
    while time.time() < until:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    return condition()


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "qor-desktop":
            return app
    return None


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


def frames():
    app = application()
    return [] if app is None else [app.getChildAtIndex(i) for i in range(app.childCount)]


def sheet():
    """The tray sheet: made after the main window, so the second frame."""
    f = frames()
    return f[1] if len(f) > 1 else None


def text_of(node):
    try:
        return node.queryText().getText(0, -1)
    except Exception:
        return ""


def find(role, name_pattern, frame=None):
    frame = frame or sheet()
    if frame is None:
        return None
    for node in nodes(frame):
        try:
            if node.getRoleName() == role and re.search(name_pattern, node.name or ""):
                return node
        except Exception:
            pass
    return None


def main():
    work = tempfile.mkdtemp(prefix="qor-product-")
    env = dict(os.environ)
    env.pop("NO_AT_BRIDGE", None)
    service = subprocess.Popen(["node", os.path.join(ROOT, "sim", "service", "server.mjs"), "--port", "4391"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env.update({"QOR_ORIGIN": "http://127.0.0.1:4391", "VOVI_SIM_STAGE_MS": "1500", "QOR_LOG": "info"})
    log_path = os.path.join(work, "host.log")
    log = open(log_path, "w")
    host = subprocess.Popen([HOST], env=env, stdout=log, stderr=subprocess.STDOUT)
    read_log = lambda: open(log_path).read()
    try:
        check("the host starts and its daemon runs", eventually(lambda: "vovi (stand-in): simulating" in read_log()))
        # This desktop shows no tray: a second launch is the way to the sheet.
        second = subprocess.run([HOST], env=env, timeout=30, capture_output=True)
        check("a second launch hands over and ends", second.returncode == 0)
        check("the sheet asks to pair this device", eventually(lambda: find("heading", "^Pair this device with qor$")))
        # The pairing screen asks vovi for a code at once; the sheet shows it.
        shown = eventually(lambda: re.search(r"pairing: showing code (\S+)", read_log()))
        check("vovi was asked to start pairing", shown is not None)
        if shown:
            code = shown.group(1)
            spaced = " ".join(code)
            check("the sheet shows vovi's code", eventually(lambda: find("image", "^Pairing code " + re.escape(spaced) + "$")))
        check("the device is paired", eventually(lambda: "pairing: approved" in read_log(), 30))
        done = eventually(lambda: find("push button", "^Done$"), 30)
        check("the sheet says the device is paired", done is not None)
        if done:
            done.queryAction().doAction(0)
        check("the sheet moves on from pairing",
              eventually(lambda: find("heading", ".") is not None and find("heading", "^Pair this device") is None, 30))
    finally:
        host.send_signal(signal.SIGTERM)
        try:
            code = host.wait(timeout=15)
        except subprocess.TimeoutExpired:
            host.kill()
            code = -9
        service.terminate()
        service.wait(timeout=10)
        log.close()
    check("quitting ends the host with code 0", code == 0, f"exit {code}")
    if not all(results):
        sys.stdout.write(open(log_path).read())
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
