#!/usr/bin/python3
"""Every whole-product test, one after the other in this one process: the
accessibility bus stays with the process that first asked for it, and a
second test process may find it gone."""

import sys

import failures
import first_run
import notifications
import sign_in
import update

if __name__ == "__main__":
    sys.exit(max(first_run.main(), failures.main(), notifications.main(), sign_in.main(), update.main()))
