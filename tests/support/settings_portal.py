#!/usr/bin/python3
"""A stand-in desktop Settings portal (org.freedesktop.portal.Desktop) on the session bus.

ReadOne answers color-scheme SCHEME (a number). Flood(au) on interface vl.test.Flood emits one
SettingChanged for org.freedesktop.appearance color-scheme per number, in order, and answers once
all of them are sent.
    settings_portal.py SCHEME
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"

XML = """<node>
<interface name="org.freedesktop.portal.Settings">
  <method name="ReadOne">
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/>
  </method>
</interface>
<interface name="vl.test.Flood">
  <method name="Flood"><arg type="au" direction="in"/></method>
</interface>
</node>"""
scheme = int(sys.argv[1])


def on_call(bus, sender, path, iface, method, params, invocation):
    if method == "ReadOne":
        invocation.return_value(GLib.Variant("(v)", (GLib.Variant("u", scheme),)))
        return
    for value in params.unpack()[0]:
        bus.emit_signal(None, PATH, SETTINGS, "SettingChanged",
                        GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", value))))
    invocation.return_value(None)


bus = Gio.bus_get_sync(Gio.BusType.SESSION)
for info in Gio.DBusNodeInfo.new_for_xml(XML).interfaces:
    bus.register_object(PATH, info, on_call, None, None)
Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.NONE, None, None)
GLib.MainLoop().run()
