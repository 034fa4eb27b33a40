#!/usr/bin/env python3
"""Finds a showing control by its role and name through the accessibility bus, as a screen
reader would, in the application named APP.

Usage: atspi_find.py APP ROLE NAME [seconds]
  ROLE is an AT-SPI role name ("push button", "label", "check menu item", ...).
  Waits until such a control shows; prints {"x", "y", "width", "height"} (its screen
  rectangle) and exits 0. Exits 1 when the wait runs out.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def nodes(node, depth=0):
    yield node
    if depth > 16:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child, depth + 1)


def find(app_name, role, name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != app_name:
            continue
        try:
            for node in nodes(app):
                if (node.get_role_name() == role and node.get_name() == name and
                        node.get_state_set().contains(Atspi.StateType.SHOWING)):
                    box = node.get_extents(Atspi.CoordType.SCREEN)
                    return {"x": box.x, "y": box.y, "width": box.width, "height": box.height}
        except gi.repository.GLib.Error:
            continue  # an application that went away meanwhile
    return None


def main():
    app, role, name = sys.argv[1:4]
    deadline = time.monotonic() + (float(sys.argv[4]) if len(sys.argv) > 4 else 10)
    while time.monotonic() < deadline:
        found = find(app, role, name)
        if found is not None:
            print(json.dumps(found))
            return 0
        time.sleep(0.1)
    return 1


sys.exit(main())
