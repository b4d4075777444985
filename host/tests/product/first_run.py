#!/usr/bin/python3
"""The first run as a new user meets it: pairing, the set-up wizard, a task
taken over and handed back, its question answered, its folder opened, a
second task stopped, the activity and the settings. At each step the test
reads what the sheet shows through the accessibility tree and what the
stand-in vovi says it received."""

import json
import os
import re
import sys

import pyatspi

from product import (Checks, Product, dump, eventually, find, find_all, has_state, main_window, press,
                     sheet, showing_text)

check = Checks()


def user_folders(home, work):
    """A desktop user's folders, and a file manager that notes what it opens."""
    for d in ("Documents", "Downloads"):
        os.makedirs(os.path.join(home, d), exist_ok=True)
    config = os.environ.get("XDG_CONFIG_HOME", os.path.join(home, ".config"))
    data = os.environ.get("XDG_DATA_HOME", os.path.join(home, ".local", "share"))
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "user-dirs.dirs"), "w") as f:
        # The desktop folder is named but not there.
        f.write('XDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOCUMENTS_DIR="$HOME/Documents"\n'
                'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    opened = os.path.join(work, "opened")
    script = os.path.join(work, "file-manager")
    with open(script, "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$@\" >> {opened}\n")
    os.chmod(script, 0o755)
    os.makedirs(os.path.join(data, "applications"), exist_ok=True)
    with open(os.path.join(data, "applications", "qor-test-files.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Files\nExec={script} %u\nMimeType=inode/directory;\n")
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=qor-test-files.desktop\n")
    return opened


def received(product, method):
    """The params of each `method` call the stand-in logged, oldest first."""
    return [json.loads(m) for m in re.findall(r"received " + re.escape(method) + r" (\{.*\})", product.log())]


def checked(node):
    return has_state(node, pyatspi.STATE_CHECKED)


def enabled(node):
    return node is not None and has_state(node, pyatspi.STATE_ENABLED)


def pressed(node):
    return has_state(node, pyatspi.STATE_PRESSED) or has_state(node, pyatspi.STATE_CHECKED)


def pair(p):
    check("the host starts and its daemon runs", eventually(lambda: p.logged("vovi \\(stand-in\\): simulating")))
    check("a second launch hands over and ends", p.second_launch() == 0)
    check("the sheet asks to pair this device", eventually(lambda: find("heading", "^Pair this device with qor$")))
    # The pairing screen asks vovi for a code at once; the sheet shows it.
    shown = eventually(lambda: p.logged(r"pairing: showing code (\S+)"))
    check("vovi was asked to start pairing", shown and received(p, "pairing.start") == [{}])
    if shown:
        spaced = " ".join(shown.group(1))
        check("the sheet shows vovi's code", eventually(lambda: find("image", "^Pairing code " + re.escape(spaced) + "$")))
    check("the device is paired", eventually(lambda: p.logged("pairing: approved"), 30))
    done = eventually(lambda: find("push button", "^Done$"), 30)
    check("the sheet says the device is paired", done)
    press(done)


def wizard(p):
    check("the wizard follows pairing", eventually(lambda: find("heading", "^Set up qor on this computer$")))
    check("it is step 1 of 2", showing_text("(?i)^step 1 of 2$"))
    documents = eventually(lambda: find("check box", "^Documents ~/Documents$"))
    downloads = find("check box", "^Downloads ~/Downloads$")
    desktop = find("check box", "^Desktop ~/Desktop$")
    check("the folders found are ticked", documents and downloads and checked(documents) and checked(downloads))
    check("a folder not on this computer can't be ticked",
          desktop and not checked(desktop) and not enabled(desktop) and showing_text("^Not on this computer$"))
    check("the question names the ticked folders",
          find("heading", r"^Allow qor to find files in Documents, Downloads\?$"))
    press(downloads)
    check("unticking a folder takes it out of the question",
          eventually(lambda: find("heading", r"^Allow qor to find files in Documents\?$")))
    press(find("push button", "^Continue$"))
    check("vovi keeps only the ticked folder as a root",
          eventually(lambda: received(p, "settings.set")[:1] == [{"roots": ["~/Documents"]}]),
          str(received(p, "settings.set")))
    check("step 2 says qor is ready", eventually(lambda: find("heading", "^qor is ready on this computer$")))
    press(find("push button", "^Done$"))
    check("vovi hears the set-up is done",
          eventually(lambda: {"wizardDone": True} in received(p, "settings.set")))
    check("the sheet shows its screens once set up",
          eventually(lambda: find("push button", "^Tasks$") and find("push button", "^Settings$")))


def first_task(p, opened):
    started = eventually(lambda: p.logged(r"task started: (\S+)"), 30)
    check("vovi starts a task once set up", started)
    if not started:
        return None
    task = started.group(1)
    take_over = eventually(lambda: find("push button", "^Take over: "))
    check("a running task offers Take over and Stop", take_over and find("push button", "^Stop: "))
    press(take_over)
    check("taking over pauses the task in vovi", eventually(lambda: received(p, "task.pause") == [{"taskId": task}]))
    hand_back = eventually(lambda: find("push button", "^Hand back to qor: "))
    check("the sheet says the user has the task",
          hand_back and showing_text("^You have the task. qor is paused. Hand back when you are done.$"))
    press(hand_back)
    check("handing back resumes it in vovi", eventually(lambda: received(p, "task.resume") == [{"taskId": task}]))
    check("qor carries on", eventually(lambda: find("push button", "^Take over: ")))

    question = eventually(lambda: find("dialog", r"^Upload your tax statement\?$"), 30)
    raised = p.logged(r"confirmation raised: (\S+)")
    check("vovi's question shows in the sheet", question and raised)
    upload = find("push button", "^Upload tax-2025.pdf$", question) if question else None
    check("the question offers its verb and Not now",
          upload and find("push button", "^Not now$", question) and not find("push button", "^Take over: "))
    press(upload)
    if raised:
        check("vovi receives the user's answer",
              eventually(lambda: received(p, "confirmation.answer") ==
                         [{"confirmationId": raised.group(1), "status": "approved"}]),
              str(received(p, "confirmation.answer")))
    check("the question goes and the task is done",
          eventually(lambda: find("dialog", "^Upload") is None and find("push button", "^Stop: ") is None))

    press(find("push button", "^Open task folder: "))
    check("vovi is asked for the task's folder", eventually(lambda: received(p, "taskFolder.path") == [{"taskId": task}]))
    folder = eventually(lambda: os.path.exists(opened) and open(opened).read().strip())
    path = re.sub("^file://", "", folder or "").rstrip("/")
    check("the file manager opens the task's folder",
          path.endswith("/" + task) and os.path.isdir(path), str(folder))
    return task


def second_task(p, first):
    started = eventually(lambda: re.findall(r"task started: (\S+)", p.log())[1:], 30)
    check("a second task starts", started and started[0] != first)
    stop = eventually(lambda: find("push button", "^Stop: "))
    press(stop)
    if started:
        check("stopping it reaches vovi", eventually(lambda: received(p, "task.stop") == [{"taskId": started[0]}]))
    check("a stopped task has no controls",
          eventually(lambda: find("push button", "^Stop: ") is None and find("push button", "^Take over: ") is None))


def activity(p):
    press(find("push button", "^Activity$", sheet()))
    # The filters are toggle buttons: the one chosen reads as pressed.
    check("the activity screen opens with every kind shown",
          eventually(lambda: pressed(find("toggle button", "^All$")) and find("toggle button", "^Confirmations$")))
    rows = lambda: [n.name for n in find_all("list item", ".")]
    check("it lists what happened, newest first",
          eventually(lambda: any("You stopped the task" in r for r in rows()[:2])
                     and any("You allowed the upload" in r for r in rows())
                     and any("You paired this computer" in r for r in rows()[-1:])), str(rows()))
    press(find("toggle button", "^Confirmations$"))
    check("a filter keeps only its kind",
          eventually(lambda: len(rows()) == 2 and all("upload" in r for r in rows())
                     and pressed(find("toggle button", "^Confirmations$"))
                     and not pressed(find("toggle button", "^All$"))), str(rows()))


def settings(p):
    press(find("push button", "^Settings$", sheet()))
    check("the settings screen opens", eventually(lambda: find("heading", "^Settings$")))
    documents = eventually(lambda: find("check box", "^Documents ~/Documents$"))
    downloads = find("check box", "^Downloads ~/Downloads$")
    save = find("push button", "^Save folders$")
    check("it shows the folders saved in the wizard",
          documents and downloads and checked(documents) and not checked(downloads) and save and not enabled(save))
    check("it says where the device key lives", showing_text("^Key stored in your system keyring$"))
    check("it shows the version", showing_text(r"^v\d+\.\d+\.\d+"))
    press(downloads)
    check("a change can be saved", eventually(lambda: enabled(find("push button", "^Save folders$"))))
    press(find("push button", "^Save folders$"))
    check("vovi keeps the new folders",
          eventually(lambda: received(p, "settings.set")[-1:] == [{"roots": ["~/Documents", "~/Downloads"]}]),
          str(received(p, "settings.set")))
    check("the sheet says the folders are saved", eventually(lambda: showing_text("^Folders saved.$")))
    press(find("push button", "^Manage in qor$"))
    check("Manage in qor shows the service's devices page in the main window",
          eventually(lambda: find("heading", "^Devices$", main_window())))


def main():
    p = Product({"VOVI_SIM_STAGE_MS": "1500", "VOVI_SIM_TASK_STEP_MS": "5000", "VOVI_SIM_TASKS": "2"})
    opened = user_folders(os.environ["HOME"], p.work)
    p.start()
    try:
        pair(p)
        wizard(p)
        task = first_task(p, opened)
        second_task(p, task)
        activity(p)
        settings(p)
    finally:
        if check.failed():
            print("The sheet as the user's assistive technology reads it:")
            dump()
        code = p.quit()
    check("quitting ends the host with code 0", code == 0, f"exit {code}")
    if check.failed():
        sys.stdout.write(p.log())
    else:
        started_again(p)
    return check.summary()


def started_again(p):
    """The next start: the keyring kept the pairing and vovi the set-up, so the
    user goes straight to their tasks."""
    p.start_service()
    p.start()
    try:
        check("the device is still paired", eventually(lambda: p.logged("refresh token found: this device is paired")))
        p.second_launch()
        check("the sheet opens on the tasks, not on pairing or the wizard",
              eventually(lambda: find("push button", "^Tasks$") and find("push button", "^Settings$"))
              and find("heading", "^Pair this device") is None and find("heading", "^Set up qor") is None)
    finally:
        code = p.quit()
    check("quitting again ends the host with code 0", code == 0, f"exit {code}")
    if check.failed():
        sys.stdout.write(p.log())


if __name__ == "__main__":
    sys.exit(main())
