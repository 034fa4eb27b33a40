#!/usr/bin/env python3
"""A native Wayland window of the application id it is given, as a desktop's apps have.

Usage: wayland_app_window.py APP_ID TITLE
Prints "ready X Y W H" once its first frame is drawn (the test window's first line).
"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    app_id, title = sys.argv[1], sys.argv[2]
    # GTK names its Wayland toplevels after the program: that is the app_id.
    GLib.set_prgname(app_id)
    Gdk.set_allowed_backends("wayland")
    Gtk.init(sys.argv)
    window = Gtk.Window(title=title)
    window.set_default_size(320, 240)
    window.connect("destroy", Gtk.main_quit)
    ready = []

    def after_paint(_):
        if not ready:
            ready.append(True)
            x, y = window.get_position()
            w, h = window.get_size()
            sys.stdout.write("ready %d %d %d %d\n" % (x, y, w, h))
            sys.stdout.flush()

    window.realize()
    window.get_frame_clock().connect("after-paint", after_paint)
    window.show_all()
    Gtk.main()


main()
