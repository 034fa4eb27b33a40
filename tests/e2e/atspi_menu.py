#!/usr/bin/env python3
"""Reads a menu of an application's menu bar through the accessibility bus, as a screen reader
would.

Usage: atspi_menu.py APP MENU [seconds] [--absent]
  Waits until the menu bar of the application named APP shows a menu titled MENU; prints its
  items as a JSON list, one line each: "---" for a separator, "[x] " or "[ ] " before a check
  item, " (disabled)" after a disabled one; exits 0. With --absent, waits until no such menu
  shows instead and prints nothing. Exits 1 when the wait runs out.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def nodes(node, depth=0):
    yield node
    if depth > 12:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child, depth + 1)


def line(item):
    role = item.get_role_name()
    if role == "separator":
        return "---"
    states = item.get_state_set()
    text = ""
    if role == "check menu item":
        text = "[x] " if states.contains(Atspi.StateType.CHECKED) else "[ ] "
    text += item.get_name()
    if not states.contains(Atspi.StateType.ENABLED):
        text += " (disabled)"
    return text


def menu(app_name, title):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != app_name:
            continue
        try:
            for node in nodes(app):
                if node.get_role_name() != "menu bar":
                    continue
                for j in range(node.get_child_count()):
                    top = node.get_child_at_index(j)
                    if (top is not None and top.get_name() == title and
                            top.get_state_set().contains(Atspi.StateType.VISIBLE)):
                        return [line(top.get_child_at_index(k))
                                for k in range(top.get_child_count())]
        except gi.repository.GLib.Error:
            continue  # an application that went away meanwhile
    return None


def main():
    app, title = sys.argv[1:3]
    absent = "--absent" in sys.argv
    rest = [a for a in sys.argv[3:] if a != "--absent"]
    deadline = time.monotonic() + (float(rest[0]) if rest else 10)
    while time.monotonic() < deadline:
        items = menu(app, title)
        if absent and items is None:
            return 0
        if not absent and items:
            print(json.dumps(items))
            return 0
        time.sleep(0.2)
    return 1


sys.exit(main())
