#!/usr/bin/python3
"""What a user meets when something around qor is wrong: no tray on the
desktop, vovi crashing at start or missing, the service out of reach. Each
must be said where the user looks, and the log must say why."""

import os
import re
import shutil
import sys

from product import (HOST, Checks, Product, dump, eventually, find, main_window, press, session_without_services,
                     showing_text)

check = Checks()

VOVI_DOWN = "^qor cannot run tasks on this computer: its background service is not running"
NO_KEYRING = "^qor cannot reach your system keyring, so it cannot keep this device paired."
NO_TRAY = "^Your desktop shows no tray icons. To come back here, open qor again from your applications.$"


def run(product, steps):
    product.start()
    try:
        steps(product)
    finally:
        failed_before = check.failed()
        code = product.quit()
        check("quitting ends the host with code 0", code == 0, f"exit {code}")
        if check.failed():
            print("The windows as the user's assistive technology reads them:")
            dump(main_window())
            dump()
            sys.stdout.write(product.log())


def crash_looping(p):
    # This desktop has no tray: the sheet comes up by itself and says how to
    # come back to it.
    check("without a tray the sheet shows by itself", eventually(lambda: showing_text(NO_TRAY)))
    check("the log says there is no tray", p.logged("WARN no tray on this desktop"))
    check("the log says vovi keeps ending", eventually(lambda: p.logged(r"vovi exited \(Some\(1\)\); restarting in")))
    check("the sheet says tasks can't run", eventually(lambda: showing_text(VOVI_DOWN)))
    check("no pairing is offered while vovi is down", find("heading", "^Pair this device") is None)


def missing_then_installed(p, bin_dir):
    check("the log says vovi is missing", eventually(lambda: p.logged("ERROR vovi binary missing: ")))
    check("the sheet says tasks can't run", eventually(lambda: showing_text(VOVI_DOWN)))
    # Put back beside the host, vovi is found at the next attempt and the
    # notice goes.
    shutil.copy2(os.path.join(os.path.dirname(HOST), "vovi"), os.path.join(bin_dir, "vovi"))
    check("once vovi is back the sheet asks to pair", eventually(lambda: find("heading", "^Pair this device with qor$"), 40))
    check("and no longer says tasks can't run", eventually(lambda: not showing_text(VOVI_DOWN), 5))


def no_keyring(p):
    check("the sheet says the keyring can't be reached", eventually(lambda: showing_text(NO_KEYRING)))
    check("the log says why, once",
          len(re.findall("WARN the system keyring cannot be reached: .*org.freedesktop.secrets", p.log())) == 1)
    check("vovi hears the device key can't be read", p.logged("the host could not report the device key"))
    check("pairing is still offered", find("heading", "^Pair this device with qor$"))


def service_unreachable(p):
    heading = eventually(lambda: find("heading", "^qor cannot reach its service$", main_window()))
    check("the main window says the service can't be reached", heading)
    check("it says what to do and offers to try again",
          showing_text("^Check that this computer is connected to the internet, then try again.$", main_window())
          and find("push button", "^Try again$", main_window()))
    check("the log says why", p.logged(r"WARN the qor service could not be reached: .+ \(http://127\.0\.0\.1:\d+/\)"))
    press(find("push button", "^Try again$", main_window()))
    check("trying again while it is still away says so again",
          eventually(lambda: len(p.log().split("the qor service could not be reached")) >= 3)
          and eventually(lambda: find("heading", "^qor cannot reach its service$", main_window())))
    p.start_service()
    # The service answers once its port is open; the user tries again.
    loaded = eventually(lambda: press(find("push button", "^Try again$", main_window()))
                        and eventually(lambda: find("heading", "^Service pages$", main_window()), 3))
    check("once the service answers, trying again shows it", loaded)


def main():
    run(Product({"VOVI_SIM_CRASH_AT_START": "1"}, service=True), crash_looping)

    # A copy of the host with nothing beside it: vovi is missing.
    lonely = Product({"VOVI_SIM_STAGE_MS": "600000"})
    bin_dir = os.path.join(lonely.work, "bin")
    os.makedirs(bin_dir)
    shutil.copy2(HOST, os.path.join(bin_dir, "qor-desktop"))
    lonely.host_program = os.path.join(bin_dir, "qor-desktop")
    run(lonely, lambda p: missing_then_installed(p, bin_dir))

    # The service's origin answers nothing until the test starts it.
    run(Product({"VOVI_SIM_STAGE_MS": "600000"}, service=False), service_unreachable)

    # Last: after a host on a bus of its own the accessibility registry can
    # take a while to answer the next one.
    # A desktop session with no keyring on its bus.
    keyless = Product({"VOVI_SIM_STAGE_MS": "600000"})
    bus, variables = session_without_services(keyless.work)
    keyless.env.update(variables)
    try:
        run(keyless, no_keyring)
    finally:
        bus.terminate()
        bus.wait(timeout=10)
    return check.summary()


if __name__ == "__main__":
    sys.exit(main())
