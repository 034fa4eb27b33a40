#!/usr/bin/env python3
"""Reads Tolvin's permissions window through the accessibility bus, as a screen reader would.

Usage: permissions_atspi.py TITLE [seconds]
  Waits until a showing window called TITLE is there; prints the names of its showing labels and
  buttons, top to bottom, as a JSON list of [role, name] and exits 0. Exits 1 when the wait
  runs out.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

ROLES = {Atspi.Role.LABEL: "label", Atspi.Role.PUSH_BUTTON: "button"}


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def seen(node, found, depth=0):
    if depth > 12 or not showing(node):
        return
    role = node.get_role()
    if role in ROLES:
        found.append([ROLES[role], node.get_name()])
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            seen(child, found, depth + 1)


def window(title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            for j in range(app.get_child_count()):
                frame = app.get_child_at_index(j)
                if frame is not None and frame.get_name() == title and showing(frame):
                    found = []
                    seen(frame, found)
                    return found
        except gi.repository.GLib.Error:
            continue  # an application that went away meanwhile
    return None


def main():
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 10)
    while time.monotonic() < deadline:
        found = window(sys.argv[1])
        if found:
            print(json.dumps(found))
            return 0
        time.sleep(0.1)
    return 1


sys.exit(main())
