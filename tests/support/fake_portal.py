#!/usr/bin/env python3
"""A desktop portal whose remote desktop can remember the person's answer (RemoteDesktop
version 2, ScreenCast version 4), on the session bus, granting every request at once.

Usage: fake_portal.py RECORD TOKEN...
  Owns org.freedesktop.portal.Desktop. Each Start answers with the next TOKEN as its
  "restore_token" ("-": none), as the real portal does only for a session whose SelectDevices
  asked to persist, with one monitor stream. RECORD is made once the name is owned; every
  call is appended to it before it is answered, one JSON object a line:
    {"method": "SelectDevices", "options": {"types": 3, "persist_mode": 2, ...}}
  Options of a type the real portal refuses, or persistence asked of ScreenCast on a remote
  desktop session (which the real portal refuses too), fail the call with InvalidArgument.
  With FAKE_PORTAL_NO_SIZE=1 the stream is told without its size, which the portal may leave out.
  SIGUSR1 ends every session as the desktop does when the person stops sharing: each is
  told Closed and goes away.
"""
import json
import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
INVALID = "org.freedesktop.portal.Error.InvalidArgument"
WIDTH, HEIGHT, NODE = 1920, 1080, 42

XML = """
<node>
  <interface name="org.freedesktop.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/>
    </method>
    <method name="NotifyPointerMotionAbsolute">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="in"/><arg type="d" direction="in"/><arg type="d" direction="in"/>
    </method>
    <method name="NotifyPointerButton">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <method name="NotifyPointerAxisDiscrete">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="in"/><arg type="i" direction="in"/>
    </method>
    <method name="NotifyKeyboardKeysym">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="i" direction="in"/><arg type="u" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.ScreenCast">
    <method name="SelectSources">
      <arg type="o" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="o" direction="out"/>
    </method>
    <property name="AvailableSourceTypes" type="u" access="read"/>
    <property name="AvailableCursorModes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed"><arg type="a{sv}"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
NODE_INFO = Gio.DBusNodeInfo.new_for_xml(XML)
SESSION = NODE_INFO.lookup_interface("org.freedesktop.portal.Session")
PROPERTIES = {
    "org.freedesktop.portal.RemoteDesktop": {"AvailableDeviceTypes": 3, "version": 2},
    "org.freedesktop.portal.ScreenCast": {
        "AvailableSourceTypes": 1, "AvailableCursorModes": 7, "version": 4},
    "org.freedesktop.portal.Session": {"version": 1},
}
# The options each request takes and their types: the real portal refuses others' types.
OPTION_TYPES = {
    "CreateSession": {"handle_token": "s", "session_handle_token": "s"},
    "SelectDevices": {"handle_token": "s", "types": "u", "restore_token": "s",
                      "persist_mode": "u"},
    "SelectSources": {"handle_token": "s", "types": "u", "multiple": "b", "cursor_mode": "u",
                      "restore_token": "s", "persist_mode": "u"},
    "Start": {"handle_token": "s"},
}


class Portal:
    def __init__(self, record, tokens):
        self.path = record
        self.record = None
        self.tokens = list(tokens)
        self.sessions = {}  # session path: its registration and whether it asked to persist

    def start_record(self):
        self.record = open(self.path, "a", encoding="utf-8")

    def note(self, method, options=None):
        entry = {"method": method}
        if options is not None:
            entry["options"] = options
        self.record.write(json.dumps(entry) + "\n")
        self.record.flush()

    def on_call(self, bus, sender, path, interface, method, parameters, invocation):
        if interface == "org.freedesktop.portal.Session":
            self.note(method)
            self.close(bus, path)
            invocation.return_value(None)
            return
        if method.startswith("Notify"):
            invocation.return_value(None)
            return
        arguments = parameters.unpack()
        options = parameters.get_child_value(len(arguments) - 1)
        plain = arguments[-1]
        for key, kind in OPTION_TYPES[method].items():
            if key in plain and options.lookup_value(key, None).get_type_string() != kind:
                invocation.return_dbus_error(INVALID, "option %s is not of type %s" % (key, kind))
                return
        self.note(method, plain)
        caller = sender[1:].replace(".", "_")
        if method == "CreateSession":
            session = "%s/session/%s/%s" % (PATH, caller, plain["session_handle_token"])
            registration = bus.register_object(session, SESSION, self.on_call,
                                               self.on_property, None)
            self.sessions[session] = {"registration": registration, "persists": False,
                                      "owner": sender}
            results = {"session_handle": GLib.Variant("s", session)}
        else:
            state = self.sessions.get(arguments[0])
            if state is None:
                invocation.return_dbus_error(INVALID, "no such session")
                return
            results = {}
            if method == "SelectDevices":
                state["persists"] = plain.get("persist_mode", 0) != 0
            elif method == "SelectSources":
                if plain.get("persist_mode", 0) != 0 or "restore_token" in plain:
                    invocation.return_dbus_error(INVALID,
                                                 "Remote desktop sessions cannot persist")
                    return
            elif method == "Start":
                stream = {"position": GLib.Variant("(ii)", (0, 0))}
                if os.environ.get("FAKE_PORTAL_NO_SIZE") != "1":
                    stream["size"] = GLib.Variant("(ii)", (WIDTH, HEIGHT))
                results = {
                    "devices": GLib.Variant("u", 3),
                    "streams": GLib.Variant("a(ua{sv})", [(NODE, stream)]),
                }
                token = self.tokens.pop(0) if self.tokens else "-"
                if state["persists"] and token != "-":
                    results["restore_token"] = GLib.Variant("s", token)
        request = "%s/request/%s/%s" % (PATH, caller, plain.get("handle_token", "t"))
        invocation.return_value(GLib.Variant("(o)", (request,)))
        # The answer comes after the call's reply, as the real portal's does.
        GLib.idle_add(self.respond, bus, sender, request, results)

    def respond(self, bus, sender, request, results):
        bus.emit_signal(sender, request, "org.freedesktop.portal.Request", "Response",
                        GLib.Variant("(ua{sv})", (0, results)))
        return GLib.SOURCE_REMOVE

    def close(self, bus, session):
        state = self.sessions.pop(session, None)
        if state is not None:
            bus.unregister_object(state["registration"])

    def stop_sharing(self, bus):
        for session, state in list(self.sessions.items()):
            bus.emit_signal(state["owner"], session, "org.freedesktop.portal.Session", "Closed",
                            GLib.Variant("(a{sv})", ({},)))
            self.close(bus, session)
        return GLib.SOURCE_CONTINUE

    def on_property(self, bus, sender, path, interface, name):
        return GLib.Variant("u", PROPERTIES[interface][name])


def main():
    portal = Portal(sys.argv[1], sys.argv[2:])
    loop = GLib.MainLoop()

    def acquired(bus, _):
        for name in ("org.freedesktop.portal.RemoteDesktop", "org.freedesktop.portal.ScreenCast"):
            bus.register_object(PATH, NODE_INFO.lookup_interface(name), portal.on_call,
                                portal.on_property, None)
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, portal.stop_sharing, bus)

    # The record appears once the name is ours: callers wait for it.
    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, acquired,
                     lambda *_: portal.start_record(), lambda *_: loop.quit())
    loop.run()


if __name__ == "__main__":
    main()
