#!/usr/bin/env python3
"""Answers the desktop portal's "Remote desktop" dialog through the accessibility bus, as a
person would.

Usage: portal_consent.py share|refuse [seconds [monitor]]
  Waits until the dialog shows; with "share" picks the monitor of that place in the dialog's
  list (from 0, the first unless told; mutter's order of monitors), ticks "Allow remote
  interaction" and presses "Share"; with "refuse" presses "Cancel". Exits 0 once pressed, 1 when
  the wait runs out, 2 when the dialog lacks a part it needs (named on standard error).
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

TITLE = "Remote desktop"
APP = "xdg-desktop-portal-gnome"


def states(node):
    return node.get_state_set()


def showing(node):
    return states(node).contains(Atspi.StateType.SHOWING)


def nodes(node, depth=0):
    yield node
    if depth > 25:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child, depth + 1)


def dialog():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != APP:
            continue
        try:
            for j in range(app.get_child_count()):
                frame = app.get_child_at_index(j)
                if frame is not None and frame.get_name() == TITLE and showing(frame):
                    return frame
        except gi.repository.GLib.Error:
            continue  # the portal went away meanwhile
    return None


def button(frame, label):
    # GTK 4 names a button by its mnemonic and its label ("_Share Share").
    for node in nodes(frame):
        if node.get_role() == Atspi.Role.PUSH_BUTTON and node.get_name().split()[-1] == label:
            return node
    return None


def press(node):
    return Atspi.Action.do_action(node, 0)


def share(frame, monitor):
    lists = [n for n in nodes(frame) if n.get_role() == Atspi.Role.LIST]
    boxes = [n for n in nodes(frame) if n.get_role() == Atspi.Role.CHECK_BOX
             and n.get_name() == "Allow remote interaction"]
    share_button = button(frame, "Share")
    if not lists or not boxes or share_button is None:
        print("the dialog has no monitor list, check box or Share button", file=sys.stderr)
        return 2
    monitors = lists[0]
    if monitors.get_child_count() <= monitor:
        print("the dialog lists %d monitors" % monitors.get_child_count(), file=sys.stderr)
        return 2
    Atspi.Selection.select_child(monitors, monitor)
    box = boxes[0]
    if not states(box).contains(Atspi.StateType.CHECKED):
        press(box)
    # The check box's state reaches the bus a moment after the toggle.
    deadline = time.monotonic() + 5
    while not states(box).contains(Atspi.StateType.CHECKED):
        if time.monotonic() > deadline:
            print("'Allow remote interaction' would not tick", file=sys.stderr)
            return 2
        time.sleep(0.05)
    press(share_button)
    return 0


def refuse(frame, _):
    cancel = button(frame, "Cancel")
    if cancel is None:
        print("the dialog has no Cancel button", file=sys.stderr)
        return 2
    press(cancel)
    return 0


def main():
    answer = {"share": share, "refuse": refuse}[sys.argv[1]]
    deadline = time.monotonic() + (float(sys.argv[2]) if len(sys.argv) > 2 else 20)
    monitor = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    while time.monotonic() < deadline:
        frame = dialog()
        if frame is not None:
            return answer(frame, monitor)
        time.sleep(0.05)
    print("no \"%s\" dialog appeared" % TITLE, file=sys.stderr)
    return 1


sys.exit(main())
