#!/usr/bin/python3
"""qor asking for the user outside its windows: the desktop's notification
service on the private session bus (this test's recording one), the desktop's
tray (this test's watcher), and the stand-in vovi publishing the waiting
confirmations this test writes. One notification per new reason, replaced
in place, withdrawn when nothing waits, never over the open sheet; its click
brings the sheet. Without a notification service the tray works as before.
Run inside scripts/test-session by scripts/test-product."""

import json
import os
import sys
import time
import uuid

from gi.repository import Gio, GLib

from product import Checks, Product, dump, eventually, sheet
from update import Watcher, eventually_on_bus

check = Checks()

NOTIFICATIONS_XML = """<node><interface name="org.freedesktop.Notifications">
<method name="Notify">
  <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
  <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
  <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
</method>
<method name="CloseNotification"><arg type="u" direction="in"/></method>
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="GetServerInformation">
  <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
</method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>"""

PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"


class NotificationService:
    """The desktop's notification service, noting every call with its time."""

    def __init__(self, bus):
        self.bus = bus
        self.calls = []
        self.next_id = 0
        node = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS_XML)
        self.object = bus.register_object(PATH, node.interfaces[0], self._call, None, None)
        self.owned = False
        self.name = Gio.bus_own_name_on_connection(bus, IFACE, Gio.BusNameOwnerFlags.NONE,
                                                   lambda *_: setattr(self, "owned", True), None)

    def _call(self, _bus, _sender, _path, _iface, method, params, invocation):
        args = params.unpack()
        self.calls.append((method, args, time.time()))
        if method == "Notify":
            replaces = args[1]
            if replaces == 0:
                self.next_id += 1
            invocation.return_value(GLib.Variant("(u)", (replaces or self.next_id,)))
        elif method == "CloseNotification":
            invocation.return_value(None)
            self.emit("NotificationClosed", GLib.Variant("(uu)", (args[0], 3)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
        else:
            invocation.return_value(GLib.Variant("(ssss)", ("recorder", "qor tests", "1", "1.2")))

    def emit(self, signal, params):
        self.bus.emit_signal(None, PATH, IFACE, signal, params)

    def close(self):
        Gio.bus_unown_name(self.name)
        self.bus.unregister_object(self.object)

    def of(self, method):
        return [args for m, args, _ in self.calls if m == method]


def waiting(path, entries):
    """What the stand-in vovi publishes as waiting; written whole at once."""
    with open(path + ".new", "w") as f:
        json.dump([{"id": i, "title": t} for i, t in entries], f)
    os.replace(path + ".new", path)


def quiet_for(seconds):
    """Turns the bus for a while, so that anything sent would have arrived."""
    eventually_on_bus(lambda: False, seconds)


def sheet_size():
    frame = sheet()
    try:
        return tuple(frame.queryComponent().getSize()) if frame is not None else None
    except Exception:
        return None


def sheet_showing():
    import pyatspi
    frame = sheet()
    try:
        return frame is not None and frame.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False


def with_service(bus, watcher):
    service = NotificationService(bus)
    eventually_on_bus(lambda: service.owned, 5)
    product = Product({"VOVI_SIM_STAGE_MS": "600000"})
    pending = os.path.join(product.work, "pending.json")
    product.env["VOVI_SIM_PENDING_FILE"] = pending
    waiting(pending, [])
    a, b, c, d = (str(uuid.uuid4()) for _ in range(4))
    product.start()
    try:
        check("the tray item is taken by the desktop's tray",
              eventually_on_bus(lambda: watcher.item_of(product.host.pid), 20))
        check("vovi runs", eventually_on_bus(lambda: product.logged(r"vovi \(stand-in\): simulating"), 20))
        quiet_for(1.0)
        check("nothing waits, nothing is sent", service.calls == [], str(service.calls))

        waiting(pending, [(a, "Delete 3 saved roles?")])
        notify = eventually_on_bus(lambda: service.of("Notify"), 10)
        first = notify[0] if notify else None
        check("one confirmation: one notification", first is not None)
        if first:
            app, replaces, icon, title, body, actions, hints, _ = first
            check("it is qor's, new, with the application's icon", app == "qor" and replaces == 0
                  and icon == "app.qor.desktop.host", str(first))
            check("it names the confirmation and says it is the user's turn",
                  (title, body) == ("Delete 3 saved roles?", "Your turn"), f"{title!r} {body!r}")
            check("its click is the default action", actions[:1] == ["default"] and len(actions) == 2, str(actions))
            check("it names the desktop entry, at normal urgency",
                  hints.get("desktop-entry") == "app.qor.desktop.host" and hints.get("urgency") == 1, str(hints))

        waiting(pending, [(a, "Delete 3 saved roles?"), (b, "Send the application?")])
        replaced = eventually_on_bus(lambda: len(service.of("Notify")) >= 2 and service.of("Notify")[1], 10)
        check("a second confirmation replaces it in place, with the count",
              replaced and replaced[1] == 1 and replaced[3] == "qor \u2014 2 confirmations waiting", str(replaced))

        waiting(pending, [(a, "Delete 3 saved roles?")])
        quiet_for(1.5)
        check("one of them answered: nothing new is sent", len(service.calls) == 2, str(service.calls[2:]))

        waiting(pending, [])
        closed = eventually_on_bus(lambda: service.of("CloseNotification"), 10)
        check("nothing waits any more: it is withdrawn", closed == [(1,)] and len(service.calls) == 3, str(closed))

        waiting(pending, [(c, "Pay the invoice?")])
        third = eventually_on_bus(lambda: len(service.of("Notify")) >= 3 and service.of("Notify")[2], 10)
        check("a new confirmation: a new notification", third and third[1] == 0 and third[3] == "Pay the invoice?",
              str(third))
        # The user clicks it; a notification service then closes it.
        service.emit("ActionInvoked", GLib.Variant("(us)", (2, "default")))
        service.emit("NotificationClosed", GLib.Variant("(uu)", (2, 2)))
        check("its click brings the 420 \u00d7 640 sheet",
              eventually_on_bus(lambda: sheet_showing() and sheet_size() == (420, 640), 20), str(sheet_size()))
        sent = len(service.calls)
        waiting(pending, [(c, "Pay the invoice?"), (d, "Book the flight?")])
        quiet_for(2.0)
        check("nothing is sent while the sheet is on screen", len(service.calls) == sent, str(service.calls[sent:]))
    finally:
        code = product.quit()
        check("quitting ends the host with code 0", code == 0, f"exit {code}")
        service.close()
        if check.failed():
            dump()
            sys.stdout.write(product.log())


def without_service(watcher):
    product = Product({"VOVI_SIM_STAGE_MS": "600000"})
    pending = os.path.join(product.work, "pending.json")
    product.env["VOVI_SIM_PENDING_FILE"] = pending
    waiting(pending, [(str(uuid.uuid4()), "Delete 3 saved roles?")])
    product.start()
    try:
        item = eventually_on_bus(lambda: watcher.item_of(product.host.pid), 20)
        check("without a notification service the tray item is still taken", item)
        said = eventually_on_bus(lambda: product.logged("INFO no desktop notifications: "), 20)
        waiting(pending, [(str(uuid.uuid4()), "Send the application?"), (str(uuid.uuid4()), "Book the flight?")])
        quiet_for(1.5)
        check("the log says so once, at INFO",
              said and product.log().count("no desktop notifications") == 1, product.log()[-2000:])
        menu = eventually_on_bus(lambda: item and (lambda m: m if "2 confirmations waiting" in m else None)(
            [label for _, label in watcher.menu(item)]), 10)
        check("the tray's menu still counts what waits", menu, str(menu))
        if item:
            watcher.bus.call_sync(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                  GLib.Variant("(ii)", (600, 700)), None, Gio.DBusCallFlags.NONE, 5000, None)
        check("and its click still brings the sheet", eventually_on_bus(sheet_showing, 20))
    finally:
        code = product.quit()
        check("quitting ends the host with code 0", code == 0, f"exit {code}")
        if check.failed():
            sys.stdout.write(product.log())


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    watcher = Watcher(bus)
    eventually_on_bus(lambda: watcher.owned, 5)
    try:
        with_service(bus, watcher)
        without_service(watcher)
    finally:
        watcher.close()
        eventually_on_bus(lambda: False, 0.5)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
