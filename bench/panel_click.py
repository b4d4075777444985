#!/usr/bin/python3
"""The tray sheet from a real panel's click: Xfce's panel with its status
tray under its window manager, the mouse pressed and released on qor's icon
through the X server, and the sheet timed from the release as the user sees
it: its window mapped (the window manager lists it), the first pixels in its
place that are neither what was there before nor one plain colour, and the
page painted whole (the first grab of the screen that equals the frame it
settles on). Three kinds of show: the first after the host started (as soon
as the panel shows the icon, before the host makes the page ahead), a warm
show again 150 ms after the user closed it, and a show after the closed
sheet gave back its page, the pointer kept away from the icon until the
click (the host looks at the pointer ten times a second, so it may still
see it on the icon while the button is held, as with any click). Each round
is a new host, started as at sign-in (no main window).
Run inside the private session the tests use:
  dbus-run-session -- scripts/test-session /usr/bin/python3 bench/panel_click.py [rounds] [--grab-every MS]
(--grab-every: grabs further apart, to see what the grabbing itself costs
the page on a machine of two cores).
Prints a table, what each show looked like on its way (error output), and
one JSON line per figure, next to its goal where it has one."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib

# The tests' modules are read from their place, leaving nothing beside them.
sys.dont_write_bytecode = True
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "host", "tests", "product"))

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

import panels  # noqa: E402
from panels import Programs, geometry, out, panel_buttons, sheet_window, window_manager  # noqa: E402
from product import Product, eventually  # noqa: E402

HOST = os.path.join(ROOT, os.environ.get("QOR_BUILD_DIR", "build"), "bin", "qor-desktop")
# The closed sheet gives its page back this long after it was hidden.
KEEP_MS = 2000
WARM, RELEASED = 10, 6
# How long the sheet waits closed before a warm show, and before a released one.
WARM_AFTER, RELEASED_AFTER = 0.15, 3.0
# The button held as a hand holds it; the panel acts on the release.
HELD = 0.06
# Grabs of the sheet's place come no closer together than this (--grab-every).
grab_every = 0.004
# A frame unchanged this long is the one the page settles on.
SETTLED = 0.3
# Malloc=1: as the desktop entries start the host (host/platform/linux/allocator.hpp).
ENV = {"QOR_LOG": "debug", "VOVI_SIM_STAGE_MS": "600000", "QOR_HIDDEN_KEEP_MS": str(KEEP_MS), "Malloc": "1"}
# Started as at sign-in: the tray alone, no main window over the sheet's place.
ARGS = ("--at-sign-in",)
RELEASED_LINE = "its page is released until it is shown again"
GOALS = {"first": 250, "warm": 50, "released": 250}
LABELS = {"first": "first show after start", "warm": "warm show again", "released": "show after the page was released"}


def percentile(values, p):
    """As the C++ benchmarks take it: the value below which a share p lie."""
    if not values:
        return 0.0
    v = sorted(values)
    return v[min(len(v) - 1, int(p * len(v)))]


class Screen:
    """The X server's screen read in this process: a grab of a region is one
    round trip, far quicker than a program started for each look."""

    def __init__(self):
        Gdk.init([])
        self.root = Gdk.get_default_root_window()
        # How long each grab of the sheet's place took: the figures' resolution.
        self.sheet_grabs = []

    def grab(self, rect):
        x, y, w, h = rect
        pixbuf = Gdk.pixbuf_get_from_window(self.root, x, y, w, h)
        return pixbuf.get_pixels() if pixbuf is not None else b""

    def grab_timed(self, rect):
        began = time.monotonic()
        pixels = self.grab(rect)
        self.sheet_grabs.append(time.monotonic() - began)
        return pixels


def plain_colour(pixels):
    """The colour of a region of one colour, as #rrggbb; None otherwise.
    A region of one colour equals itself shifted by one pixel."""
    if len(pixels) < 6 or pixels[3:] != pixels[:-3]:
        return None
    return "#%02x%02x%02x" % (pixels[0], pixels[1], pixels[2])


class ClientList:
    """The windows the window manager manages, followed as it changes: a
    window enters the list when it is mapped and leaves it when hidden."""

    def __init__(self):
        # Line-buffered, so each change arrives as it happens.
        self.spy = subprocess.Popen(["stdbuf", "-oL", "xprop", "-root", "-spy", "_NET_CLIENT_LIST"],
                                    stdout=subprocess.PIPE, text=True)
        self.changes = []
        self.lock = threading.Lock()
        threading.Thread(target=self.follow, daemon=True).start()

    def follow(self):
        for line in self.spy.stdout:
            now = time.monotonic()
            ids = {int(w, 16) for w in re.findall(r"0x[0-9a-fA-F]+", line.partition("#")[2])}
            with self.lock:
                self.changes.append((now, ids))

    def listed_since(self, window, since):
        """The first moment at or after `since` the window was listed; None if never."""
        with self.lock:
            changes = list(self.changes)
        # Already listed when `since` came: mapped before it.
        listed_before = [ids for t, ids in changes if t < since]
        if listed_before and window in listed_before[-1]:
            return since
        return next((t for t, ids in changes if t >= since and window in ids), None)

    def stop(self):
        self.spy.terminate()
        self.spy.wait(timeout=10)


def wait_for_change(screen, rect, away_from, within):
    """Grabs the region until it differs from `away_from`; whether it did."""
    until = time.monotonic() + within
    while time.monotonic() < until:
        if screen.grab(rect) != away_from:
            return True
        time.sleep(0.01)
    return False


def until_equal(screen, rect, look, within):
    """Grabs the region until it looks as given; whether it came to."""
    until = time.monotonic() + within
    while time.monotonic() < until:
        if screen.grab(rect) == look:
            return True
        time.sleep(0.01)
    return False


def settle(screen, rect, within=5.0):
    """The region's pixels once unchanged for the settling time."""
    last, since = screen.grab(rect), time.monotonic()
    until = since + within
    while time.monotonic() < until:
        time.sleep(0.02)
        now = screen.grab(rect)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= SETTLED:
            break
    return last


def away():
    """The pointer put where it is nowhere near the icon: the screen's top
    right corner, the panel being along the bottom edge."""
    out("xdotool", "mousemove", str(panels.screen()[0] - 40), "40")


def release_click(at):
    """A press on the icon, then its release apart; the moment the release
    had been sent."""
    out("xdotool", "mousemove", str(at[0]), str(at[1]), "mousedown", "1")
    time.sleep(HELD)
    out("xdotool", "mouseup", "1")
    return time.monotonic()


class Show:
    """One show, from the release to the frame the page settles on."""

    def __init__(self, kind):
        self.kind = kind
        self.mapped = self.first_pixels = self.whole = None
        # The window manager's frame seen above the page's place.
        self.framed = None
        self.stretches = []  # (ms after the click, crc, what it was)
        self.note = ""

    def line(self):
        look = ", ".join(f"{what} at {ms:.0f}" for ms, _, what in self.stretches)
        fig = lambda v: "-" if v is None else f"{v:.0f}"
        return (f"{self.kind}: mapped {fig(self.mapped)} framed {fig(self.framed)} first pixels {fig(self.first_pixels)} "
                f"whole {fig(self.whole)} | {look}{' | ' + self.note if self.note else ''}")


def watch_show(screen, clients, rect, kind, at):
    """Clicks and grabs the sheet's place until the page has settled."""
    show = Show(kind)
    beneath = zlib.crc32(screen.grab(rect))
    # A strip just above the page: the frame's title bar once it is mapped.
    strip = (rect[0], max(0, rect[1] - 8), rect[2], min(6, rect[1]))
    unframed = screen.grab(strip)
    clicked = release_click(at)
    last_crc, changed = None, clicked
    deadline = clicked + 15
    while True:
        began = time.monotonic()
        pixels = screen.grab_timed(rect)
        # What the grab shows was on screen by the time it returned.
        seen = time.monotonic()
        crc = zlib.crc32(pixels)
        if show.framed is None and screen.grab(strip) != unframed:
            show.framed = (time.monotonic() - clicked) * 1000
        if crc != last_crc:
            colour = plain_colour(pixels)
            what = "beneath" if crc == beneath else (f"plain {colour}" if colour else "drawn")
            show.stretches.append(((seen - clicked) * 1000, crc, what))
            last_crc, changed = crc, seen
        elif show.stretches[-1][2] == "drawn" and seen - changed >= SETTLED:
            break
        if seen > deadline:
            show.note = "never settled on a drawn page within 15 s"
            return show, None
        time.sleep(max(0.0, grab_every - (time.monotonic() - began)))
    drawn = [ms for ms, _, what in show.stretches if what == "drawn"]
    show.first_pixels = drawn[0]
    show.whole = show.stretches[-1][0]
    window = sheet_window()
    if window is None:
        show.note = "drawn, but no sheet window on screen"
        return show, None
    listed = clients.listed_since(int(window), clicked)
    show.mapped = None if listed is None else (listed - clicked) * 1000
    x, y, w, h, _ = geometry(window)
    if (x, y, w, h) != tuple(rect):
        show.note = f"the sheet's page is at {x},{y} {w}x{h}, not where it was grabbed"
    return show, window


def close_sheet(window):
    """Closed as the user closes it: Alt+F4 to the window manager, which asks
    the sheet to close (the host hides it). Whether it left the screen."""
    out("xdotool", "key", "alt+F4")
    if eventually(lambda: sheet_window() is None, 3):
        return True
    # Focus elsewhere: the same through the window manager's close request.
    out("xdotool", "windowactivate", "--sync", str(window), "key", "alt+F4")
    return bool(eventually(lambda: sheet_window() is None, 3))


def released_count(product):
    return product.log().count(RELEASED_LINE)


def one_round(screen, clients, icon, empty_icon, shown_icon, rect, shows, odd):
    """One host from its start: the first show, warm ones, released ones."""
    away()
    product = Product(ENV, service=False)
    product.host_program = HOST
    product.start(ARGS)
    started = time.monotonic()
    try:
        # The icon as the calibrating host drew it: the panel shows it now.
        if not until_equal(screen, icon, shown_icon, 10):
            odd.append("a new host's icon never looked as the first one's did")
            if not wait_for_change(screen, icon, empty_icon, 10):
                return
        at = (icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
        after_start = (time.monotonic() - started) * 1000
        for i in range(1 + WARM + RELEASED):
            kind = "first" if i == 0 else "warm" if i <= WARM else "released"
            if kind == "released":
                away()
                count = released_count(product)
                time.sleep(RELEASED_AFTER)
                if not eventually(lambda: released_count(product) > count, 5):
                    odd.append("a closed sheet's page was not released within the wait")
            elif kind == "warm":
                time.sleep(WARM_AFTER)
            show, window = watch_show(screen, clients, rect, kind, at)
            if kind == "first":
                show.note = (show.note + "; " if show.note else "") + f"clicked {after_start:.0f} ms after start"
            sys.stderr.write(show.line() + "\n")
            if show.whole is None:
                odd.append(f"{kind}: {show.note}")
                shows[kind].append(None)
                if window is None and sheet_window() is None:
                    continue
            else:
                shows[kind].append(show)
            if not close_sheet(window or sheet_window()):
                odd.append("the sheet did not close on Alt+F4")
                return
    finally:
        product.quit()
        until_equal(screen, icon, empty_icon, 10)


def calibrate(screen):
    """A host started once to learn where its icon and its sheet are, and
    how the icon's place looks with and without it."""
    product = Product(ENV, service=False)
    product.host_program = HOST
    product.start(ARGS)
    try:
        buttons = eventually(panel_buttons, 30)
        if not buttons:
            return None, "the panel never showed qor's icon: " + "; ".join(panels.last_look["seen"])
        icon = tuple(buttons[0])
        # The icon as it looks with the pointer elsewhere, as at each host's start.
        away()
        shown_icon = settle(screen, icon)
        release_click((icon[0] + icon[2] // 2, icon[1] + icon[3] // 2))
        window = eventually(sheet_window, 15)
        if window is None:
            return None, "a click on the icon showed no sheet"
        # The window manager may still be framing it: the place it settles on.
        place = None
        while place != geometry(window)[:4]:
            place = geometry(window)[:4]
            settle(screen, place)
        x, y, w, h = place
        if not close_sheet(window):
            return None, "the sheet did not close on Alt+F4"
    finally:
        product.quit()
    away()
    # The icon's place once the panel has let the ended host's icon go.
    eventually(lambda: screen.grab(icon) != shown_icon, 10)
    empty_icon = settle(screen, icon)
    return {"icon": icon, "shown_icon": shown_icon, "empty_icon": empty_icon, "rect": (x, y, w, h)}, None


def report(shows, rounds, odd, grab_ms):
    figures = {"mapped": "mapped", "first_pixels": "first pixels", "whole": "painted whole"}
    print(f"the tray sheet from a real panel's click (xfce4-panel, xdotool), {rounds} rounds (ms after the release)")
    print(f"{'':44} {'shows':>6} {'median':>8} {'p95':>8} {'max':>8} {'goal p95':>9}")
    lines = []
    for kind in ("first", "warm", "released"):
        seen = [s for s in shows[kind] if s is not None]
        for key, name in figures.items():
            values = [getattr(s, key) for s in seen if getattr(s, key) is not None]
            p50, p95, top = percentile(values, 0.5), percentile(values, 0.95), percentile(values, 1.0)
            goal = GOALS[kind] if key == "whole" else None
            row = f"{LABELS[kind] + ', ' + name:44} {len(values):6} {p50:8.1f} {p95:8.1f} {top:8.1f}"
            print(row + (f" {goal:9} {'met' if p95 <= goal else 'not met'}" if goal else f" {'-':>9}"))
            line = (f'{{"bench":"panel","figure":"{kind} show, click to {name}, p95 ms","value":{p95:.1f},'
                    f'"median":{p50:.1f},"max":{top:.1f}')
            if goal:
                line += f',"goal":{goal},"met":{"true" if p95 <= goal else "false"}'
            lines.append(line + "}")
    # What the user saw on the way: a plain window, a page drawn in steps,
    # and what was beneath still showing after the window was mapped.
    for kind in ("first", "warm", "released"):
        seen = [s for s in shows[kind] if s is not None]
        plain, steps, late, framed = [], [], [], []
        for s in seen:
            spans = [(what, end - ms) for (ms, _, what), (end, _, _) in zip(s.stretches, s.stretches[1:])]
            plain += [(what.split()[1], span) for what, span in spans if what.startswith("plain")]
            steps.append(sum(1 for what, _ in spans if what == "drawn"))
            shown = next((ms for ms, _, what in s.stretches if what != "beneath"), None)
            if s.mapped is not None and shown is not None:
                late.append(shown - s.mapped)
            if s.framed is not None and shown is not None:
                framed.append(shown - s.framed)
        colours = ", ".join(sorted({c for c, _ in plain})) or "none"
        print(f"{kind}: {len(plain)} plain frames in {len(seen)} shows ({colours}; longest "
              f"{max((ms for _, ms in plain), default=0):.0f} ms), {sum(1 for n in steps if n)} shows drew "
              f"part of the page first (up to {max(steps, default=0)} frames), its place still showed what was "
              f"beneath for {percentile(late, 0.5):.0f} ms median, {percentile(late, 1.0):.0f} ms max after it was mapped "
              f"({percentile(framed, 0.5):.0f} ms median, {percentile(framed, 1.0):.0f} ms max after its frame showed)")
    missed = sum(1 for k in shows for s in shows[k] if s is None)
    print(f"one grab of the sheet's place: {percentile(grab_ms, 0.5):.2f} ms median, "
          f"{percentile(grab_ms, 0.95):.2f} ms p95, {max(grab_ms, default=0):.1f} ms max (the figures' resolution, with the {grab_every * 1000:.0f} ms "
          f"between grabs)")
    if missed:
        print(f"({missed} shows never settled on a drawn page)")
    for note in sorted(set(odd)):
        print("odd: " + note)
    for line in lines:
        print(line)
    print(f'{{"bench":"panel","figure":"one screen grab, median ms","value":{percentile(grab_ms, 0.5):.2f},'
          f'"p95":{percentile(grab_ms, 0.95):.2f}}}')
    return 1 if missed else 0


def main():
    missing = [p for p in ("xfwm4", "xfce4-panel", "xdotool", "xprop", "xwininfo", "stdbuf") if not shutil.which(p)]
    if missing:
        print("skip - the sheet from a real panel's click: not installed: " + ", ".join(missing), flush=True)
        return 0
    if not os.access(HOST, os.X_OK):
        print(f"skip - the sheet from a real panel's click: no host at {HOST} (build first)", flush=True)
        return 0
    global grab_every
    args = sys.argv[1:]
    if "--grab-every" in args:
        at = args.index("--grab-every")
        grab_every = float(args[at + 1]) / 1000
        del args[at:at + 2]
    rounds = max(1, int(args[0])) if args else 3
    # The panel's buttons are found through the accessibility bus.
    os.environ.pop("NO_AT_BRIDGE", None)
    work = tempfile.mkdtemp(prefix="qor-panel-click-")
    programs = Programs(work)
    clients = None
    try:
        window_manager(programs)
        _, took_edge = panels.start_xfce_panel(programs)
        if not took_edge:
            print("the panel never took the bottom edge", flush=True)
            return 2
        screen = Screen()
        clients = ClientList()
        found, why = calibrate(screen)
        if found is None:
            print("could not find qor's icon and sheet: " + why, flush=True)
            return 2
        sys.stderr.write(f"icon at {found['icon']}, the sheet's page at {found['rect']}\n")
        shows = {"first": [], "warm": [], "released": []}
        odd = []
        for _ in range(rounds):
            one_round(screen, clients, found["icon"], found["empty_icon"], found["shown_icon"], found["rect"],
                      shows, odd)
        return report(shows, rounds, odd, [t * 1000 for t in screen.sheet_grabs])
    finally:
        if clients is not None:
            clients.stop()
        programs.stop_all()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
