#!/usr/bin/env python3
"""Lists the showing windows of the application named APP through the accessibility bus, as a
screen reader would meet them: one JSON array of {"role", "name", "labels"} (the names of the
showing labels inside each window).

Usage: service_faults_windows.py APP [TEXT seconds]
  With TEXT, waits up to `seconds` until a showing label reads TEXT (exit 1 when it never does).
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def labels(node, depth=0):
    if depth > 16:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is None:
            continue
        if (child.get_role_name() == "label" and
                child.get_state_set().contains(Atspi.StateType.SHOWING)):
            yield child.get_name()
        yield from labels(child, depth + 1)


def windows(app_name):
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != app_name:
            continue
        try:
            for j in range(app.get_child_count()):
                window = app.get_child_at_index(j)
                if window is None or not window.get_state_set().contains(
                        Atspi.StateType.SHOWING):
                    continue
                found.append({"role": window.get_role_name(), "name": window.get_name(),
                              "labels": list(labels(window))})
        except gi.repository.GLib.Error:
            continue  # an application that went away meanwhile
    return found


def main():
    app = sys.argv[1]
    text = sys.argv[2] if len(sys.argv) > 2 else None
    deadline = time.monotonic() + (float(sys.argv[3]) if len(sys.argv) > 3 else 0)
    while True:
        found = windows(app)
        if text is None or any(text in w["labels"] for w in found):
            print(json.dumps(found))
            return 0
        if time.monotonic() > deadline:
            print(json.dumps(found))
            return 1
        time.sleep(0.1)


sys.exit(main())
