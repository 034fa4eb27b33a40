#!/usr/bin/env python3
"""A native Wayland window that covers the screen and says what reached it.

It draws four coloured quarters: red, green / blue, white (or the colour of --mark R,G,B, each
0 to 255), with a text entry (which has the keyboard focus) in that last quarter's bottom right
corner; the pointer's events pass through the entry to the quarters. It covers the output it is
mapped on (the compositor's focused one, or --monitor N, or the one at --output-at X,Y).
Standard output, one line each:
  ready X Y W H      once it covers its output and is drawn (the test window's first line)
then one JSON object per event:
  {"event": "press", "button": B, "x": X, "y": Y, "fx": FX, "fy": FY, "at": [AX, AY]}
        (also "release"; points of the output, which on Wayland has its top left as the
        origin: x and y rounded, fx and fy the root's to a hundredth, "at" the window's exact)
  {"event": "key", "keyval": K, "char": "a", "state": "cs", "keycode": C}
        state: c Control, s Shift, a Alt, u Super ("" for none); keycode: the key's own
  {"event": "keyup", "keyval": K, "char": "a", "keycode": C}    a key let go
  {"event": "drawn", "width": W, "height": H}           drawn at a size other than the last
  {"event": "scroll", "direction": "up"|"down"|"left"|"right"}
  {"event": "text", "text": "..."}                      the entry's whole text, after a change
  {"event": "focus", "focused": true|false}             the window got or lost the keyboard
  {"event": "enter"}                                    the pointer came over the quarters
A desktop without input devices has no pointer or keyboard to give a window until a remote
session's first input makes them: wait for "enter" and "focus" before input that must arrive.
GDK_BACKEND=x11 shows the same picture on an X display (to compare a screenshot of each).
"""
import json
import os
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

QUARTERS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
DIRECTIONS = {Gdk.ScrollDirection.UP: "up", Gdk.ScrollDirection.DOWN: "down",
              Gdk.ScrollDirection.LEFT: "left", Gdk.ScrollDirection.RIGHT: "right"}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def event(**fields):
    say(json.dumps(fields, ensure_ascii=False))


def quarters(mark):
    # Coloured by CSS: no cairo bindings needed.
    css = Gtk.CssProvider()
    css.load_from_data("".join(
        ".q%d { background-color: rgb(%d,%d,%d); }" % (i, r, g, b)
        for i, (r, g, b) in enumerate(QUARTERS[:3] + [mark])).encode())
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
        # The root's point in whole points (GDK rounds it so), the window's exactly: the window
        # covers the output, so the two are the same point.
        event(event=kind, button=e.button, x=round(e.x_root), y=round(e.y_root),
              fx=round(e.x_root, 2), fy=round(e.y_root, 2), at=[round(e.x, 3), round(e.y, 3)])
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
    event(event="key", keyval=e.keyval, char=chr(code) if code else "", state=state,
          keycode=e.hardware_keycode)
    return False


def on_key_release(_, e):
    code = Gdk.keyval_to_unicode(e.keyval)
    event(event="keyup", keyval=e.keyval, char=chr(code) if code else "",
          keycode=e.hardware_keycode)
    return False


def monitor_at(argv):
    """The monitor --monitor N names, or the one whose top left is --output-at X,Y (logical
    points), if given and there."""
    if "--monitor" in argv:
        return int(argv[argv.index("--monitor") + 1])
    if "--output-at" not in argv:
        return None
    x, y = (int(v) for v in argv[argv.index("--output-at") + 1].split(","))
    display = Gdk.Display.get_default()
    for i in range(display.get_n_monitors()):
        geometry = display.get_monitor(i).get_geometry()
        if (geometry.x, geometry.y) == (x, y):
            return i
    return None


def mark_colour(argv):
    if "--mark" in argv:
        return tuple(int(v) for v in argv[argv.index("--mark") + 1].split(","))
    return QUARTERS[3]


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
    area.add(quarters(mark_colour(sys.argv)))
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
    overlay.add_overlay(entry)
    # Clicks on it reach the quarters below, which report them: every point of the output does.
    overlay.set_overlay_pass_through(entry, True)
    window.add(overlay)
    # What reaches the window outside the quarters (none, while it covers its output).
    window.add_events(Gdk.EventMask.KEY_PRESS_MASK | Gdk.EventMask.KEY_RELEASE_MASK |
                      Gdk.EventMask.BUTTON_PRESS_MASK | Gdk.EventMask.BUTTON_RELEASE_MASK)
    window.connect("button-press-event", on_button)
    window.connect("button-release-event", on_button)
    window.connect("key-press-event", on_key)
    window.connect("key-release-event", on_key_release)
    window.connect("focus-in-event", lambda *_: event(event="focus", focused=True) and False)
    window.connect("focus-out-event", lambda *_: event(event="focus", focused=False) and False)
    window.connect("destroy", Gtk.main_quit)

    ready = []
    drawn = []
    chosen = monitor_at(sys.argv)

    def after_paint(_):
        size = (window.get_allocated_width(), window.get_allocated_height())
        if ready and drawn[-1:] != [size]:
            drawn.append(size)
            event(event="drawn", width=size[0], height=size[1])
        if ready:
            return
        # The output asked for (the window may be drawn once elsewhere before it moves there),
        # else the one it was mapped on: the compositor's focused one.
        display = window.get_display()
        monitor = (display.get_monitor(chosen) if chosen is not None else
                   display.get_monitor_at_window(window.get_window())).get_geometry()
        # Mutter's physical layout gives the monitor's size in pixels, the window's in points.
        scale = window.get_scale_factor()
        if size in ((monitor.width, monitor.height),
                    (monitor.width // scale, monitor.height // scale)):
            ready.append(True)
            drawn.append(size)
            # Once this frame reached the compositor.
            GLib.timeout_add(100, lambda: say("ready %d %d %d %d" % (
                monitor.x, monitor.y, monitor.width, monitor.height)) and False)

    if chosen is None:
        window.fullscreen()
    else:
        window.fullscreen_on_monitor(window.get_screen(), chosen)
    window.realize()
    window.get_frame_clock().connect("after-paint", after_paint)
    window.show_all()
    entry.grab_focus()
    Gtk.main()


main()
