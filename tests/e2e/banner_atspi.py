#!/usr/bin/env python3
"""Finds Tolvin's activity banner through the accessibility bus, as a screen reader would.

Usage: banner_atspi.py shown|gone [seconds]
  shown  waits until the banner is showing; prints {"app", "label", "stop": [x, y, w, h]}
         (the Stop button's screen rectangle) and exits 0
  gone   waits until no banner is showing; exits 0
Exits 1 when the wait runs out.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

LABEL = "Tolvin agent is using your computer"


def nodes(node, depth=0):
    yield node
    if depth > 12:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child, depth + 1)


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def banner():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        label = stop = None
        try:
            for node in nodes(app):
                role, name = node.get_role(), node.get_name()
                if role == Atspi.Role.LABEL and name == LABEL and showing(node):
                    label = node
                elif role == Atspi.Role.PUSH_BUTTON and name == "Stop" and showing(node):
                    stop = node
        except gi.repository.GLib.Error:
            continue  # an application that went away meanwhile
        if label is not None and stop is not None:
            box = stop.get_extents(Atspi.CoordType.SCREEN)
            return {"app": app.get_name(), "label": label.get_name(),
                    "stop": [box.x, box.y, box.width, box.height]}
    return None


def main():
    mode = sys.argv[1]
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 10)
    while time.monotonic() < deadline:
        found = banner()
        if mode == "shown" and found is not None:
            print(json.dumps(found))
            return 0
        if mode == "gone" and found is None:
            return 0
        time.sleep(0.1)
    return 1


sys.exit(main())
