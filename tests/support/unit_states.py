"""Answers the one question systemd-logind asks the service manager before it allows sleep.

Run as a program on a private system bus (DBUS_SYSTEM_BUS_ADDRESS) where no systemd runs: it
owns org.freedesktop.systemd1 and says that every unit is loaded, which is what logind checks of
suspend.target before it answers CanSuspend "yes". Every other call of the manager fails. It
prints "ready" once it owns the name and runs until SIGTERM.
"""
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.systemd1"
UNIT_PREFIX = "/org/freedesktop/systemd1/unit"


class Units(dbus.service.FallbackObject):
    """Every object below the unit prefix: a unit whose LoadState is "loaded"."""

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss",
                         out_signature="v")
    def Get(self, interface, name):
        if interface == "org.freedesktop.systemd1.Unit" and name == "LoadState":
            return dbus.String("loaded", variant_level=1)
        raise dbus.exceptions.DBusException(f"no property {interface}.{name}",
                                            name="org.freedesktop.DBus.Error.UnknownProperty")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    Units(bus, UNIT_PREFIX)
    owned = dbus.service.BusName(NAME, bus, do_not_queue=True)  # noqa: F841 (kept while running)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    print("ready", flush=True)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
