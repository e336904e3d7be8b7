# A stand-in for logind on the bus at DBUS_SYSTEM_BUS_ADDRESS whose Inhibit answers only
# after the number of seconds given as the first argument, while its other methods answer
# at once: the answer waits on a GLib timeout, not in the handler. Locks are pipes, as
# logind's are: one is listed until the client closes its end. Answered() tells how many
# Inhibit calls have been answered so far.
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = 'org.freedesktop.login1.Manager'


class Manager(dbus.service.Object):
    def __init__(self, bus, delay):
        super().__init__(bus, '/org/freedesktop/login1')
        self.delay = delay
        self.inhibitors = []
        self.answered = 0

    @dbus.service.method(MANAGER, in_signature='ssss', out_signature='h', async_callbacks=('reply', 'error'))
    def Inhibit(self, what, who, why, mode, reply, error):
        def answer():
            read_end, write_end = os.pipe()
            inhibitor = (what, who, why, mode, dbus.UInt32(os.getuid()), dbus.UInt32(os.getpid()))
            self.inhibitors.append(inhibitor)

            def dropped(fd, condition):
                os.close(fd)
                self.inhibitors.remove(inhibitor)
                return False

            GLib.unix_fd_add_full(GLib.PRIORITY_HIGH, read_end, GLib.IO_HUP, dropped)
            lock = dbus.types.UnixFd(write_end)
            os.close(write_end)
            reply(lock)
            os.close(lock.take())
            self.answered += 1
            return False

        GLib.timeout_add(int(self.delay * 1000), answer)

    @dbus.service.method(MANAGER, in_signature='', out_signature='a(ssssuu)')
    def ListInhibitors(self):
        return dbus.Array(self.inhibitors, signature='(ssssuu)')

    @dbus.service.method(MANAGER, in_signature='', out_signature='u')
    def Answered(self):
        return dbus.UInt32(self.answered)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
connection = dbus.bus.BusConnection(os.environ['DBUS_SYSTEM_BUS_ADDRESS'])
connection.request_name('org.freedesktop.login1')
manager = Manager(connection, float(sys.argv[1]))
GLib.MainLoop().run()
