#!/usr/bin/env python3
"""A native Wayland window that covers the screen and says what reached it.

It draws four coloured quarters: red, green / blue, white, with a text entry (which has the
keyboard focus) in the white quarter's bottom right corner. Standard output, one line each:
  ready X Y W H      once it covers the screen and is drawn (the test window's first line)
then one JSON object per event:
  {"event": "press", "button": B, "x": X, "y": Y, "fx": FX, "fy": FY}
        (also "release"; in the window's points, which on Wayland are the monitor's with its
        top left the origin: X, Y rounded, FX, FY to a hundredth; the entry's too)
  {"event": "key", "keyval": K, "char": "a", "state": "cs"}   state: c Control, s Shift,
                                                              a Alt, u Super ("" for none)
  {"event": "scroll", "direction": "up"|"down"|"left"|"right"}
  {"event": "text", "text": "..."}                      the entry's whole text, after a change
  {"event": "focus", "focused": true|false}             the window got or lost the keyboard
  {"event": "enter"}                                    the pointer came over the quarters
A desktop without input devices has no pointer or keyboard to give a window until a remote
session's first input makes them: wait for "enter" and "focus" before input that must arrive.
GDK_BACKEND=x11 shows the same picture on an X display (to compare a screenshot of each).
With the argument --monitor N it covers the Nth monitor (from 0) instead of the first, and its
ready line gives that monitor's place and size.
"""
import json
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

QUARTERS = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 1)]
DIRECTIONS = {Gdk.ScrollDirection.UP: "up", Gdk.ScrollDirection.DOWN: "down",
              Gdk.ScrollDirection.LEFT: "left", Gdk.ScrollDirection.RIGHT: "right"}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def event(**fields):
    say(json.dumps(fields, ensure_ascii=False))


def quarters():
    # Coloured by CSS: no cairo bindings needed.
    css = Gtk.CssProvider()
    css.load_from_data("".join(
        ".q%d { background-color: rgb(%d,%d,%d); }" % (i, r * 255, g * 255, b * 255)
        for i, (r, g, b) in enumerate(QUARTERS)).encode())
    Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css,
                                             Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    grid = Gtk.Grid(row_homogeneous=True, column_homogeneous=True)
    for i in range(4):
        box = Gtk.Box(hexpand=True, vexpand=True)
        box.get_style_context().add_class("q%d" % i)
        grid.attach(box, i % 2, i // 2, 1, 1)
    return grid


def on_button(_, e):
    kind = "press" if e.type == Gdk.EventType.BUTTON_PRESS else "release"
    if e.type in (Gdk.EventType.BUTTON_PRESS, Gdk.EventType.BUTTON_RELEASE):
        event(event=kind, button=e.button, x=round(e.x_root), y=round(e.y_root),
              fx=round(e.x_root, 2), fy=round(e.y_root, 2))
    return True


def on_scroll(_, e):
    if e.direction in DIRECTIONS:
        event(event="scroll", direction=DIRECTIONS[e.direction])
    return True


def on_key(_, e):
    state = ""
    for mask, letter in ((Gdk.ModifierType.CONTROL_MASK, "c"), (Gdk.ModifierType.SHIFT_MASK, "s"),
                         (Gdk.ModifierType.MOD1_MASK, "a"), (Gdk.ModifierType.SUPER_MASK, "u")):
        if e.state & mask:
            state += letter
    code = Gdk.keyval_to_unicode(e.keyval)
    event(event="key", keyval=e.keyval, char=chr(code) if code else "", state=state)
    return False


def main():
    Gdk.set_allowed_backends(os.environ.get("GDK_BACKEND", "wayland"))
    Gtk.init(sys.argv)
    # A steady screen: a blinking text cursor would have the desktop send a frame a second.
    Gtk.Settings.get_default().set_property("gtk-cursor-blink", False)
    window = Gtk.Window(title="Tolvin Wayland witness")
    window.set_decorated(False)
    overlay = Gtk.Overlay()
    # The pointer's events from an event box over the quarters: the window's own handling of
    # the first button (moving an undecorated window) never sees them.
    area = Gtk.EventBox()
    area.add(quarters())
    area.add_events(Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK |
                    Gdk.EventMask.SCROLL_MASK | Gdk.EventMask.ENTER_NOTIFY_MASK)
    area.connect("button-press-event", on_button)
    area.connect("button-release-event", on_button)
    area.connect("scroll-event", on_scroll)
    area.connect("enter-notify-event", lambda *_: event(event="enter") and False)
    overlay.add(area)
    entry = Gtk.Entry()
    entry.set_halign(Gtk.Align.END)
    entry.set_valign(Gtk.Align.END)
    entry.connect("changed", lambda e: event(event="text", text=e.get_text()))
    # Said as over the quarters, and still the entry's to handle; its border's come to the
    # window.
    entry.connect("button-press-event", lambda w, e: on_button(w, e) and False)
    entry.connect("button-release-event", lambda w, e: on_button(w, e) and False)
    overlay.add_overlay(entry)
    window.add(overlay)
    window.add_events(Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.BUTTON_PRESS_MASK |
                      Gdk.EventMask.BUTTON_RELEASE_MASK)
    window.connect("button-press-event", on_button)
    window.connect("button-release-event", on_button)
    window.connect("key-press-event", on_key)
    window.connect("focus-in-event", lambda *_: event(event="focus", focused=True) and False)
    window.connect("focus-out-event", lambda *_: event(event="focus", focused=False) and False)
    window.connect("destroy", Gtk.main_quit)

    chosen = "--monitor" in sys.argv
    index = int(sys.argv[sys.argv.index("--monitor") + 1]) if chosen else 0
    monitor = Gdk.Display.get_default().get_monitor(index).get_geometry()
    ready = []

    def after_paint(_):
        size = (window.get_allocated_width(), window.get_allocated_height())
        # Mutter's physical layout gives the monitor's size in pixels, the window's in points.
        scale = window.get_scale_factor()
        covers = size in ((monitor.width, monitor.height),
                          (monitor.width // scale, monitor.height // scale))
        if not ready and covers:
            ready.append(True)
            # Once this frame reached the compositor.
            GLib.timeout_add(100, lambda: say("ready %d %d %d %d" % (
                monitor.x, monitor.y, monitor.width, monitor.height)) and False)

    if chosen:
        window.fullscreen_on_monitor(Gdk.Screen.get_default(), index)
    else:
        window.fullscreen()
    window.realize()
    window.get_frame_clock().connect("after-paint", after_paint)
    window.show_all()
    entry.grab_focus()
    Gtk.main()


main()
