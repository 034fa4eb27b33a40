#!/usr/bin/env python3
"""Lays out mutter's monitors as GNOME's display settings do, through its DisplayConfig D-Bus
interface on the session bus.

Usage: mutter_monitors.py SCALE X,Y [X,Y ...]
  Puts mutter's monitors, in the order it lists them, at those places (logical monitors of
  the layout), each in its current mode (else its preferred one) at the supported scale nearest
  SCALE, the first one primary, and leaves the rest out; the change is temporary (method 1), so
  no monitors.xml is written. Prints one line
  per logical monitor afterwards, "X Y SCALE", and exits 0; 2 when mutter lists fewer monitors
  than places, 1 when mutter refuses the layout (its error on standard error).
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.gnome.Mutter.DisplayConfig"
PATH = "/org/gnome/Mutter/DisplayConfig"
TEMPORARY = 1


def call(bus, method, arguments=None):
    return bus.call_sync(NAME, PATH, NAME, method, arguments, None, Gio.DBusCallFlags.NONE,
                         10000, None).unpack()


def main():
    scale = float(sys.argv[1])
    places = [tuple(int(v) for v in place.split(",")) for place in sys.argv[2:]]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    serial, monitors, _, _ = call(bus, "GetCurrentState")
    if len(monitors) < len(places):
        print("mutter has %d monitors, not %d" % (len(monitors), len(places)), file=sys.stderr)
        return 2
    logical = []
    for i, ((x, y), (names, modes, _)) in enumerate(zip(places, monitors)):
        # A monitor left out of the layout before has no current mode: its preferred one.
        mode = next((m for m in modes if m[6].get("is-current")),
                    next(m for m in modes if m[6].get("is-preferred")))
        nearest = min(mode[5], key=lambda s: abs(s - scale))
        logical.append((x, y, nearest, 0, i == 0, [(names[0], mode[0], {})]))
    try:
        call(bus, "ApplyMonitorsConfig",
             GLib.Variant("(uua(iiduba(ssa{sv}))a{sv})", (serial, TEMPORARY, logical, {})))
    except GLib.Error as e:
        print(e.message, file=sys.stderr)
        return 1
    for x, y, applied, *_ in call(bus, "GetCurrentState")[2]:
        print("%d %d %g" % (x, y, applied))
    return 0


sys.exit(main())
