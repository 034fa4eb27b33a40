#!/usr/bin/env python3
"""A stand-in for systemd-localed on the bus DBUS_SYSTEM_BUS_ADDRESS names.

Headless mutter takes its keyboard's keymap from org.freedesktop.locale1's X11 properties. It
serves those given: fake_locale1.py LAYOUT [VARIANT [OPTIONS]] (XKB's names, comma-separated
for several layouts), with the pc105 model, until it is ended.
"""
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node><interface name="org.freedesktop.locale1">
  <property name="Locale" type="as" access="read"/>
  <property name="VConsoleKeymap" type="s" access="read"/>
  <property name="VConsoleKeymapToggle" type="s" access="read"/>
  <property name="X11Layout" type="s" access="read"/>
  <property name="X11Model" type="s" access="read"/>
  <property name="X11Variant" type="s" access="read"/>
  <property name="X11Options" type="s" access="read"/>
</interface></node>
"""


def main():
    args = sys.argv[1:] + ["", ""]
    values = {
        "Locale": GLib.Variant("as", ["LANG=C.UTF-8"]),
        "VConsoleKeymap": GLib.Variant("s", ""),
        "VConsoleKeymapToggle": GLib.Variant("s", ""),
        "X11Layout": GLib.Variant("s", args[0]),
        "X11Model": GLib.Variant("s", "pc105"),
        "X11Variant": GLib.Variant("s", args[1]),
        "X11Options": GLib.Variant("s", args[2]),
    }
    address = GLib.getenv("DBUS_SYSTEM_BUS_ADDRESS")
    bus = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object("/org/freedesktop/locale1", info, None,
                        lambda *a: values.get(a[4]), None)
    loop = GLib.MainLoop()
    Gio.bus_own_name_on_connection(bus, "org.freedesktop.locale1", Gio.BusNameOwnerFlags.NONE,
                                   None, lambda *_: loop.quit())
    loop.run()


main()
