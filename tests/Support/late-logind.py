#!/usr/bin/python3
"""A login manager for the tests that grants Inhibit late and answers ListInhibitors
at once, as a real one does while it asks polkit for a caller.

usage: late-logind.py SECONDS   (on the bus in DBUS_SYSTEM_BUS_ADDRESS)

A lock is listed from its grant until its fd is closed. The test interface
com.velkaro.test.LateLogind tells how many locks were granted so far (Granted).
"""
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"


class Manager(dbus.service.Object):
    def __init__(self, connection, delay):
        super().__init__(connection, "/org/freedesktop/login1")
        self.delay = delay
        self.locks = []
        self.granted = 0

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h", async_callbacks=("reply", "error"))
    def Inhibit(self, what, who, why, mode, reply, error):
        def grant():
            read_end, write_end = os.pipe()
            lock = (what, who, why, mode, dbus.UInt32(os.getuid()), dbus.UInt32(os.getpid()))
            self.locks.append(lock)
            self.granted += 1

            def dropped(fd, condition):
                os.close(fd)
                self.locks.remove(lock)
                return False

            GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, read_end, GLib.IO_HUP, dropped)
            reply(dbus.types.UnixFd(write_end))  # a copy goes out; ours is closed
            os.close(write_end)
            return False

        GLib.timeout_add(int(self.delay * 1000), grant)

    @dbus.service.method(MANAGER, in_signature="", out_signature="a(ssssuu)")
    def ListInhibitors(self):
        return dbus.Array(self.locks, signature="(ssssuu)")

    @dbus.service.method("com.velkaro.test.LateLogind", in_signature="", out_signature="u")
    def Granted(self):
        return dbus.UInt32(self.granted)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    connection = dbus.SystemBus()
    name = dbus.service.BusName("org.freedesktop.login1", connection)
    manager = Manager(connection, float(sys.argv[1]))
    GLib.MainLoop().run()
    del name, manager


if __name__ == "__main__":
    main()
