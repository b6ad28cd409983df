#!/usr/bin/python3
"""A stand-in tray host's watcher (org.kde.StatusNotifierWatcher) on the session bus.

Appends one line "SENDER SERVICE" to the file given for every item that registers, and keeps
the list in RegisteredStatusNotifierItems as a host's watcher does.
    tray_watcher.py LOG_FILE
"""
import sys

from gi.repository import Gio, GLib

XML = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg name="service" type="s"/></signal>
</interface></node>"""
IFACE = "org.kde.StatusNotifierWatcher"
items = []


def on_call(bus, sender, path, iface, method, params, invocation):
    service = params.unpack()[0]
    items.append(f"{sender}{service}" if service.startswith("/") else service)
    with open(sys.argv[1], "a") as log:
        print(sender, service, file=log)
    invocation.return_value(None)
    bus.emit_signal(None, path, IFACE, "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))


def on_get(bus, sender, path, iface, name):
    return {"RegisteredStatusNotifierItems": GLib.Variant("as", items),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", True),
            "ProtocolVersion": GLib.Variant("i", 0)}[name]


bus = Gio.bus_get_sync(Gio.BusType.SESSION)
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
bus.register_object("/StatusNotifierWatcher", info, on_call, on_get, None)
loop = GLib.MainLoop()
Gio.bus_own_name_on_connection(bus, IFACE, Gio.BusNameOwnerFlags.NONE, None, lambda *_: loop.quit())
loop.run()
sys.exit(1)  # the name was taken or lost
