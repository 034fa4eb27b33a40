#!/usr/bin/env python3
"""Reads and drives Tolvin's Activity window through the accessibility bus, as a screen reader
would, one step after another.

Usage: activity_atspi.py STEP...
  menu:MENU/ITEM   chooses ITEM of the menu bar's menu MENU
  expect:JSON      waits until the window "Activity" lists exactly the rows of the JSON list:
                   a session's heading, or an entry's texts joined by " | " (time, description,
                   result), with " | [picture]" when it shows a picture
  search:TEXT      writes TEXT into the window's search field
  press:NAME       presses the showing push button or check box NAME (in the window or a
                   dialog over it)
  alert:JSON       waits until a showing alert's texts (message, then further text) are the
                   JSON list
  entries:JSON     waits until the entries' descriptions the window lists, top to bottom, are
                   exactly the JSON list (times and results aside)
  absent:TEXT      checks that no text the window shows holds TEXT
  checked:NAME     waits until the showing check box NAME is checked
  unchecked:NAME   waits until it is not
Each waiting step gives up after 10 seconds: it prints what it saw and exits 1. Exits 0 when
every step is done.
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

WAIT = 30  # generous: the sanitizer builds on a busy machine are slow


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def nodes(node, depth=0):
    yield node
    if depth > 24:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from nodes(child, depth + 1)


def toplevels():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            for j in range(app.get_child_count()):
                top = app.get_child_at_index(j)
                if top is not None:
                    yield top
        except gi.repository.GLib.Error:
            continue  # an application that went away meanwhile


def activity_window():
    for top in toplevels():
        if top.get_name() == "Activity" and showing(top):
            try:
                top.clear_cache()
            except (AttributeError, gi.repository.GLib.Error):
                pass
            return top
    return None


def texts(node):
    out = []
    for n in nodes(node):
        if not showing(n):
            continue
        role = n.get_role()
        if role == Atspi.Role.LABEL and n.get_name():
            out.append(n.get_name())
        elif role == Atspi.Role.PUSH_BUTTON and n.get_name() == "Show the picture":
            out.append("[picture]")
    return out


def rows():
    window = activity_window()
    if window is None:
        return None
    found = []
    for n in nodes(window):
        if n.get_role() == Atspi.Role.LIST_ITEM and showing(n):
            found.append(" | ".join(texts(n)))
    return found


def descriptions():
    found = rows()
    if found is None:
        return None
    return [r.split(" | ")[1] for r in found if " | " in r]


def absent(text):
    window = activity_window()
    if window is None:
        print("no window")
        return False
    seen = [t for t in texts(window) if text in t]
    if seen:
        print(json.dumps(seen))
    return not seen


def until(check):
    deadline = time.monotonic() + WAIT
    seen = None
    while time.monotonic() < deadline:
        try:
            ok, seen = check()
        except gi.repository.GLib.Error as e:
            ok, seen = False, str(e)
        if ok:
            return True
        time.sleep(0.1)
    print(json.dumps(seen))
    return False


def find(role, name):
    for top in toplevels():
        if not showing(top):
            continue
        # A window that just opened or changed may not be in the cached tree yet.
        try:
            top.clear_cache()
        except (AttributeError, gi.repository.GLib.Error):
            pass
        for n in nodes(top):
            if n.get_role() == role and n.get_name() == name and showing(n):
                return n
    return None


def menu(path):
    title, item = path.split("/", 1)

    def check():
        for top in toplevels():
            for bar in nodes(top):
                if bar.get_role() != Atspi.Role.MENU_BAR:
                    continue
                for i in range(bar.get_child_count()):
                    m = bar.get_child_at_index(i)
                    if m is None or m.get_name() != title:
                        continue
                    for k in range(m.get_child_count()):
                        entry = m.get_child_at_index(k)
                        if entry is not None and entry.get_name() == item:
                            Atspi.Action.do_action(entry, 0)
                            return True, None
        return False, "no menu item " + path
    return until(check)


def press(name):
    def check():
        button = find(Atspi.Role.PUSH_BUTTON, name) or find(Atspi.Role.CHECK_BOX, name)
        if button is None:
            return False, "no button " + name
        Atspi.Action.do_action(button, 0)
        return True, None
    return until(check)


def search(text):
    def check():
        window = activity_window()
        if window is None:
            return False, "no window"
        for n in nodes(window):
            if n.get_name() == "Search" and n.get_role() == Atspi.Role.TEXT:
                Atspi.EditableText.set_text_contents(n, text)
                return True, None
        return False, "no search field"
    return until(check)


def alert(expected):
    def check():
        for top in toplevels():
            if top.get_role() in (Atspi.Role.ALERT, Atspi.Role.DIALOG) and showing(top):
                seen = [t for t in texts(top) if t]
                return seen == expected, seen
        return False, "no alert"
    return until(check)


def checked(name, wanted):
    def check():
        box = find(Atspi.Role.CHECK_BOX, name)
        if box is None:
            return False, "no check box " + name
        on = box.get_state_set().contains(Atspi.StateType.CHECKED)
        return on == wanted, on
    return until(check)


def main():
    for step in sys.argv[1:]:
        kind, _, arg = step.partition(":")
        if kind == "menu":
            ok = menu(arg)
        elif kind == "expect":
            wanted = json.loads(arg)
            ok = until(lambda: ((r := rows()) == wanted, r))
        elif kind == "entries":
            wanted = json.loads(arg)
            ok = until(lambda: ((d := descriptions()) == wanted, d))
        elif kind == "absent":
            ok = absent(arg)
        elif kind == "search":
            ok = search(arg)
        elif kind == "press":
            ok = press(arg)
        elif kind == "alert":
            ok = alert(json.loads(arg))
        elif kind in ("checked", "unchecked"):
            ok = checked(arg, kind == "checked")
        else:
            print("unknown step " + step)
            ok = False
        if not ok:
            print("failed at " + step)
            return 1
    return 0


sys.exit(main())
