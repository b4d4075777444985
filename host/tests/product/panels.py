#!/usr/bin/python3
"""The tray in real desktop panels, as a user meets it: Xfce's panel with its
status tray (StatusNotifier and XEmbed) under its window manager, and trayer,
a bare XEmbed system tray that comes up after qor. The mouse is the user's:
a press and its release are sent apart, and the sheet's window is measured
with its frame as the X server has it. Run inside scripts/test-session by
scripts/test-panels."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from gi.repository import Gio, GLib

from product import Checks, Product, application, dump, eventually, nodes, press, role, name, showing_text

check = Checks()

NO_TRAY = "^Your desktop shows no tray icons. To come back here, open qor again from your applications.$"
MARGIN = 12
MENU = ["qor \u00b7 Offline", "", "Stop current task", "Open qor", "Open qor's browser", "Settings\u2026", "",
        "Quit qor"]

# One panel along the bottom edge holding only the status tray.
PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


def out(*args):
    """A program's output; empty when it fails."""
    try:
        return subprocess.run(args, capture_output=True, text=True, timeout=20).stdout
    except (OSError, subprocess.TimeoutExpired):
        return ""


def numbers(text):
    return [int(n) for n in re.findall(r"-?\d+", text)]


def work_area():
    """The first desktop's work area: left, top, right, bottom."""
    v = numbers(out("xprop", "-root", "_NET_WORKAREA").partition("=")[2])
    return (v[0], v[1], v[0] + v[2], v[1] + v[3]) if len(v) >= 4 else None


def screen():
    m = re.search(r"Width: (\d+).*?Height: (\d+)", out("xwininfo", "-root"), re.S)
    return (int(m.group(1)), int(m.group(2))) if m else (0, 0)


def geometry(window):
    """A window's page on screen: left, top, width, height, and whether mapped."""
    info = out("xwininfo", "-id", window)
    get = lambda key: int(re.search(key + r":\s+(-?\d+)", info).group(1)) if re.search(key, info) else 0
    return (get("Absolute upper-left X"), get("Absolute upper-left Y"), get("Width"), get("Height"),
            "IsViewable" in info)


def sheet_window():
    """The sheet: qor's dialog window, when it is on screen."""
    for window in out("xdotool", "search", "--name", "^qor$").split():
        if "_NET_WM_WINDOW_TYPE_DIALOG" in out("xprop", "-id", window, "_NET_WM_WINDOW_TYPE") \
                and geometry(window)[4]:
            return window
    return None


def outer(window):
    """The sheet's whole window, frame and all: left, top, right, bottom."""
    x, y, w, h, _ = geometry(window)
    extents = numbers(out("xprop", "-id", window, "_NET_FRAME_EXTENTS").partition("=")[2])
    left, right, top, bottom = extents if len(extents) == 4 else (0, 0, 0, 0)
    return (x - left, y - top, x + w + right, y + h + bottom)


def inside_with_margin(box, area):
    return (box[0] >= area[0] + MARGIN and box[1] >= area[1] + MARGIN and box[2] <= area[2] - MARGIN
            and box[3] <= area[3] - MARGIN)


def click(x, y, button=1, held=None):
    """A press, then (after `held` has been looked at) the release."""
    out("xdotool", "mousemove", str(x), str(y), "mousedown", str(button))
    seen = held() if held else None
    out("xdotool", "mouseup", str(button))
    return seen


def a_while(condition, within=0.6):
    """Whether the condition holds at any time within a short while."""
    return eventually(condition, within)


class Programs:
    """The desktop's programs this test started; ended by their ids."""

    def __init__(self, work):
        self.work = work
        self.started = []

    def start(self, *args):
        log = open(os.path.join(self.work, os.path.basename(args[0]) + ".log"), "a")
        p = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT)
        self.started.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    def stop_all(self):
        for p in reversed(self.started):
            self.stop(p)


def window_manager(programs):
    wm = programs.start("xfwm4", "--compositor=off")
    eventually(lambda: "window id" in out("xprop", "-root", "_NET_SUPPORTING_WM_CHECK"), 15)
    return wm


def bus():
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def watcher_owner():
    try:
        reply = bus().call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "GetNameOwner", GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)), None,
                                Gio.DBusCallFlags.NONE, 2000, None)
        return reply.unpack()[0]
    except GLib.Error:
        return None


def registered_items():
    try:
        reply = bus().call_sync("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                "org.freedesktop.DBus.Properties", "Get",
                                GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher",
                                                      "RegisteredStatusNotifierItems")),
                                None, Gio.DBusCallFlags.NONE, 2000, None)
        return reply.unpack()[0]
    except GLib.Error:
        return []


def menu_of(item):
    """The root's properties and the items' labels, as a panel reads them."""
    bus_name = item.split("/")[0]
    reply = bus().call_sync(bus_name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
    _, (_, root, children) = reply.unpack()
    return root, [c[1].get("label", "") for c in children], {c[1].get("label", ""): c[0] for c in children}


def menu_click(item, menu_id):
    bus().call_sync(item.split("/")[0], "/MenuBar", "com.canonical.dbusmenu", "Event",
                    GLib.Variant("(isvu)", (menu_id, "clicked", GLib.Variant("s", ""), 0)), None,
                    Gio.DBusCallFlags.NONE, 5000, None)


def look_at_panel():
    """The status tray's buttons in Xfce's panel, with where they are, and
    what the registry lists, as a fresh client of the accessibility bus
    sees them."""
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    buttons, seen = [], []
    for i in range(desktop.childCount):
        try:
            app = desktop.getChildAtIndex(i)
            if app is None:
                continue
            seen.append(app.name)
            # The panel may run its status tray plugin in a process of its
            # own, its wrapper.
            if app.name != "xfce4-panel" and not app.name.startswith("wrapper"):
                continue
            for n in nodes(app):
                if role(n) == "push button":
                    e = n.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    seen.append(f"button {e.x},{e.y} {e.width}x{e.height}")
                    if e.width > 1 and e.height > 1:
                        buttons.append((e.x, e.y, e.width, e.height))
        except Exception as e:
            seen.append(f"failed: {e}")
    return {"buttons": buttons, "seen": seen}


def panel_buttons():
    """The panel's buttons, each look in a process of its own: a client's
    copy of another program's tree follows changes only through events
    delivered while it waits on the bus, so a long-lived client may never
    see a button added after its first look."""
    global last_look
    text = out(sys.executable, os.path.abspath(__file__), "--look-at-panel")
    try:
        last_look = json.loads(text)
    except ValueError:
        last_look = {"buttons": [], "seen": [f"no answer: {text[-200:]!r}"]}
    return [tuple(b) for b in last_look["buttons"]]


last_look = {"buttons": [], "seen": []}


def menu_item(label):
    """A menu item qor has open, found as the user's screen reader finds it."""
    app = application()
    if app is None:
        return None
    for n in nodes(app):
        if role(n) == "menu item" and name(n) == label:
            return n
    return None


def ended(product, within=20):
    """Waits for the host to end by itself; gives its exit code."""
    try:
        code = product.host.wait(timeout=within)
    except subprocess.TimeoutExpired:
        return None
    product.log_file.close()
    product.host = None
    return code


def report(product):
    if check.failed():
        dump()
        sys.stdout.write(product.log())


def shows_twice(what, area, press_at):
    """Two clicks on the icon: the sheet shows fully above the panel with its
    margin, the first time and the second."""
    for show in ("first", "second"):
        held = click(*press_at, held=lambda: a_while(sheet_window))
        if show == "first":
            check(f"{what}: nothing shows while the button is held", not held)
        window = eventually(sheet_window, 15)
        check(f"{what}: the {show} click shows the sheet", window)
        if not window:
            return
        # The window manager may still be framing it: the place it settles on.
        box = eventually(lambda: (lambda b: b if inside_with_margin(b, area) else None)(outer(window)), 5) \
            or outer(window)
        check(f"{what}: on the {show} show the whole frame is inside the work area with its margin",
              inside_with_margin(box, area), f"frame {box}, work area {area}")
        check(f"{what}: on the {show} show the frame ends the margin above the panel", box[3] == area[3] - MARGIN,
              f"frame bottom {box[3]}, work area bottom {area[3]}")
        print(f"# {what}, {show} show: frame {box}, work area {area}", flush=True)


def start_xfce_panel(programs):
    """Xfce's panel along the bottom edge with only its status tray; the
    panel, and whether it came up and took the edge."""
    config = os.path.join(os.environ["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "xfce4-panel.xml"), "w") as f:
        f.write(PANEL_CONFIG)
    panel = programs.start("xfce4-panel", "--disable-wm-check")
    full = screen()
    return panel, bool(eventually(lambda: watcher_owner() and (work_area() or full)[3] < full[1], 30))


def xfce_panel(programs, work):
    """Xfce's panel takes the item over the bus; the sheet sits above it."""
    panel, took_edge = start_xfce_panel(programs)
    check("xfce: the panel comes up and takes the bottom edge", took_edge)
    area = work_area()

    product = Product({"QOR_LOG": "debug", "VOVI_SIM_STAGE_MS": "600000"}, service=False)
    product.start()
    try:
        item = eventually(lambda: next((i for i in registered_items()
                                        if f"StatusNotifierItem-{product.host.pid}-" in i), None))
        check("xfce: the panel takes qor's item", item)
        buttons = eventually(panel_buttons, 30)
        check("xfce: the panel shows the icon", buttons, "registry: " + "; ".join(last_look["seen"]))
        if not item or not buttons:
            return
        x, y, w, h = buttons[0]
        shows_twice("xfce", area, (x + w // 2, y + h // 2))

        root, labels, ids = menu_of(item)
        check("xfce: the menu's root says it holds a submenu", root.get("children-display") == "submenu",
              f"root {root}")
        check("xfce: the menu reads as the tray's menu", labels == MENU, f"{labels}")
        # The panel warns about a root without children-display when it reads the menu.
        panel_log = open(os.path.join(work, "xfce4-panel.log")).read()
        check("xfce: the panel has nothing to say about the menu", "children-display" not in panel_log,
              panel_log[-400:])
        menu_click(item, ids["Quit qor"])
        code = ended(product)
        check("xfce: Quit ends qor with code 0", code == 0, f"exit {code}")
    finally:
        report(product)
        product.quit()
        programs.stop(panel)


def late_xembed_tray(programs):
    """No tray at start; trayer (XEmbed only) comes later and takes the icon."""
    product = Product({"QOR_LOG": "debug", "VOVI_SIM_STAGE_MS": "600000"}, service=False)
    product.start()
    try:
        check("trayer: without a tray the sheet says so by itself", eventually(lambda: showing_text(NO_TRAY)))
        trayer = programs.start("trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel",
                                "--width", "64", "--height", "32", "--SetDockType", "true",
                                "--SetPartialStrut", "true")
        check("trayer: once the tray takes the icon the notice goes",
              eventually(lambda: not showing_text(NO_TRAY)))
        check("trayer: and so does the sheet shown for the lack of a tray", eventually(lambda: not sheet_window()))
        full = screen()
        eventually(lambda: (work_area() or full)[3] < full[1], 10)
        area = work_area()
        icon = eventually(lambda: next((w for w in out("xdotool", "search", "--name", "^qor$").split()
                                        if 0 < geometry(w)[2] <= 64 and geometry(w)[4]), None))
        check("trayer: the tray shows the icon", icon)
        if not icon:
            return
        x, y, w, h, _ = geometry(icon)
        shows_twice("trayer", area, (x + w // 2, y + h // 2))

        held = click(x + w // 2, y + h // 2, button=3, held=lambda: a_while(lambda: menu_item("Quit qor")))
        check("trayer: no menu while the right button is held", not held)
        quit_item = eventually(lambda: menu_item("Quit qor"), 10)
        check("trayer: the right button's release opens the menu", quit_item)
        press(quit_item)
        code = ended(product)
        check("trayer: Quit ends qor with code 0", code == 0, f"exit {code}")
    finally:
        report(product)
        product.quit()


def main():
    missing = [p for p in ("xfwm4", "xfce4-panel", "trayer", "xdotool", "xprop", "xwininfo") if not shutil.which(p)]
    if missing:
        print("skip - the tray in real panels: not installed: " + ", ".join(missing), flush=True)
        return 0
    work = tempfile.mkdtemp(prefix="qor-panels-")
    programs = Programs(work)
    try:
        window_manager(programs)
        xfce_panel(programs, work)
        late_xembed_tray(programs)
    finally:
        programs.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    return check.summary()


if __name__ == "__main__":
    if sys.argv[1:] == ["--look-at-panel"]:
        print(json.dumps(look_at_panel()))
        sys.exit(0)
    sys.exit(main())
