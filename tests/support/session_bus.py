"""A private D-Bus session bus for the bridge's tests, benchmarks and the demo.

The bus has no service files: nothing on it is started on demand, so the only players on it
are the ones a test starts. Its dbus-daemon is stopped by its pid; every wait is bounded.
"""
import json
import os
import shutil
import subprocess
import tempfile

import lines
import processes

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={dir}</listen>
  <limit name="max_completed_connections">10000</limit>
  <limit name="max_connections_per_user">10000</limit>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class PrivateBus:
    """A dbus-daemon of our own; `address` is its DBUS_SESSION_BUS_ADDRESS. Its configuration
    and socket go to `directory`, or to a temporary directory of its own, removed by stop()."""

    def __init__(self, directory=None):
        self.own_directory = None if directory else tempfile.mkdtemp(prefix="vt-bus-")
        directory = directory or self.own_directory
        config = os.path.join(directory, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(dir=directory))
        self.proc = subprocess.Popen(
            ["dbus-daemon", f"--config-file={config}", "--nofork", "--print-address"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = lines.read_line(self.proc.stdout, 5.0)
        if not line:
            self.stop()
            raise RuntimeError("dbus-daemon printed no address")
        self.address = line.strip()

    def env(self, **extra):
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        env.update(extra)
        return env

    def names(self):
        """The names currently owned on the bus."""
        out = subprocess.run(
            ["busctl", f"--address={self.address}", "--json=short", "call",
             "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
             "ListNames"], capture_output=True, text=True, timeout=5)
        if out.returncode != 0:
            return []
        return json.loads(out.stdout)["data"][0]

    def wait_name(self, name, present=True, timeout=5.0):
        return processes.wait_until(lambda: (name in self.names()) == present, timeout, 0.05)

    def stop(self):
        processes.stop(self.proc, 2.0)
        if self.proc.stdout:
            self.proc.stdout.close()
        if self.own_directory:
            shutil.rmtree(self.own_directory, ignore_errors=True)
