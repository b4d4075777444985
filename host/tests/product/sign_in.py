#!/usr/bin/python3
"""Start at sign-in as a user meets it: the autostart entry appears once the
device is paired and starts this very program with the sign-in argument; the
Settings switch, through the accessibility tree, removes and restores it; an
entry removed by hand reads off; the user's off outlives the next pairing,
also after a restart; and a start with the entry's argument shows no main
window. Run inside scripts/test-session by scripts/test-product."""

import json
import os
import re
import sys

from product import HOST, Checks, Product, dump, eventually, find, frames, nodes, name, press, has_state, sheet

import pyatspi

check = Checks()
LABEL = "^Start qor when you sign in$"
PAIRING_LINK = "qor://pair?code=SIGNIN"


def switch(frame=None):
    frame = frame if frame is not None else sheet()
    if frame is None:
        return None
    return next((n for n in nodes(frame) if re.search(LABEL, name(n))
                 and n.getRoleName() in ("toggle button", "check box", "switch")), None)


def switch_on(node):
    return has_state(node, pyatspi.STATE_CHECKED) or has_state(node, pyatspi.STATE_PRESSED)


def to_settings():
    """Away to the tasks and back: Settings reads the entry as it comes up."""
    press(find("push button", "^Tasks$"))
    eventually(lambda: switch() is None, 5)
    press(find("push button", "^Settings$"))
    return eventually(switch, 10)


def main():
    p = Product({"VOVI_SIM_STAGE_MS": "600000"})
    config, data = os.path.join(p.work, "config"), os.path.join(p.work, "data")
    p.env.update({"XDG_CONFIG_HOME": config, "XDG_DATA_HOME": data})
    entry = os.path.join(config, "autostart", "app.qor.desktop.host.desktop")
    # vovi's set-up is done, so that a paired device goes to its tasks.
    os.makedirs(os.path.join(data, "app.qor.desktop.host"))
    with open(os.path.join(data, "app.qor.desktop.host", "vovi-settings.json"), "w") as f:
        json.dump({"roots": [], "wizardDone": True}, f)
    program = os.path.realpath(HOST)

    p.start()
    try:
        check("vovi runs", eventually(lambda: p.logged(r"vovi \(stand-in\): simulating")))
        p.second_launch([PAIRING_LINK])
        check("the device is paired", eventually(lambda: p.logged("pairing: approved"), 20))
        check("the autostart entry appears", eventually(lambda: os.path.exists(entry), 10))
        text = open(entry).read() if os.path.exists(entry) else ""
        check("its Exec starts the running program's file with the sign-in argument",
              f'\nExec=env Malloc=1 "{program}" --at-sign-in\n' in text, text)
        check("the log says why", p.logged("this device is paired: qor starts when the user signs in"))

        press(eventually(lambda: find("push button", "^Settings$"), 20))
        sw = eventually(switch, 10)
        check("Settings has the switch, on", sw and switch_on(sw))
        press(sw)
        check("turning it off removes the entry", eventually(lambda: not os.path.exists(entry), 10))
        check("and the switch reads off", eventually(lambda: switch() and not switch_on(switch()), 5))
        press(switch())
        check("turning it on restores it", eventually(lambda: os.path.exists(entry), 10)
              and eventually(lambda: switch() and switch_on(switch()), 5))

        if os.path.exists(entry):
            os.remove(entry)
        sw = to_settings()
        check("an entry removed by hand reads off", sw and eventually(lambda: not switch_on(switch()), 5))

        press(switch())
        eventually(lambda: os.path.exists(entry), 10)
        press(eventually(lambda: switch() if switch_on(switch()) else None, 5))
        check("the user turns it off", eventually(lambda: not os.path.exists(entry), 10))
        p.second_launch([PAIRING_LINK])
        eventually(lambda: False, 2)
        check("the next pairing document leaves it off", not os.path.exists(entry))
    finally:
        failed = check.failed()
        if failed:
            dump()
        code = p.quit()
        check("quitting ends the host with code 0", code == 0, f"exit {code}")
        if check.failed():
            sys.stdout.write(p.log())

    # The next run, started as the session would: the user's off holds, and
    # no main window comes up (this desktop has no tray: the sheet does).
    p.start_service()
    p.start(["--at-sign-in"])
    try:
        check("started at sign-in, the log says so",
              eventually(lambda: p.logged("started at sign-in: no window until the user asks"), 20))
        check("without a tray the sheet comes up by itself", eventually(lambda: find("push button", "^Settings$",
                                                                                     frames()[0] if frames() else None), 20))
        check("and no main window", len(frames()) == 1, str([name(f) for f in frames()]))
        p.second_launch([PAIRING_LINK])
        eventually(lambda: False, 2)
        check("the user's off outlives a restart and another pairing", not os.path.exists(entry))
    finally:
        code = p.quit()
        check("quitting ends the host with code 0", code == 0, f"exit {code}")
        if check.failed():
            sys.stdout.write(p.log())
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
