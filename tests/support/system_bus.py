"""A private system bus with the real systemd-logind on it, for tests and the demo.

Only inside a private mount namespace (tests/run-in-namespace.sh), after isolate_systemd() has
put fresh tmpfs mounts on /run/systemd and /run/dbus (the bus socket, logind's state and its
configuration drop-in, the sleep drop-in directory) and a stand-in on /sys/power. The bus runs
without service activation, so nothing of the host's is ever started on it; a stand-in for the
service manager (unit_states.py) answers logind's one question about suspend.target. Every
process started here is stopped by its pid, and every wait is bounded.
"""
import os
import subprocess
import sys

from lines import read_answer
from processes import stop, wait_until

SOCKET = "/run/dbus/system_bus_socket"
ADDRESS = "unix:path=" + SOCKET
LOGIND = "/lib/systemd/systemd-logind"
HERE = os.path.dirname(os.path.abspath(__file__))

# The bus: system policy files for the services' own rules, everything else allowed for the
# processes of the test (all root), no activation.
BUS_CONFIG = f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>{ADDRESS}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="root"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

# logind on its own: no virtual terminals taken, no key or lid handled, no idle action.
LOGIND_CONFIG = """[Login]
NAutoVTs=0
ReserveVT=0
HandlePowerKey=ignore
HandleSuspendKey=ignore
HandleHibernateKey=ignore
HandleRebootKey=ignore
HandleLidSwitch=ignore
HandleLidSwitchExternalPower=ignore
HandleLidSwitchDocked=ignore
IdleAction=ignore
"""


# The stand-in /sys/power: systemd-sleep writes the state it enters to `state`, so the kernel's
# file must never be within its reach.
POWER_FILES = {"state": "freeze mem disk\n", "mem_sleep": "s2idle [deep]\n",
               "disk": "[platform] shutdown reboot suspend test_resume\n"}
# Covered by empty read-only tmpfs mounts: no sleep hook of the host runs, and no EFI variable
# can be written even if a sleep went further than it should.
SEALED = ["/etc/systemd/system-sleep", "/usr/lib/systemd/system-sleep",
          "/usr/local/lib/systemd/system-sleep", "/sys/firmware/efi/efivars"]


def mount_tmpfs(target, options="mode=0755"):
    os.makedirs(target, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", target], check=True)


def reset_power_files():
    for name, content in POWER_FILES.items():
        with open(os.path.join("/sys/power", name), "w") as f:
            f.write(content)


def isolate_systemd():
    """Private /run/systemd, /run/dbus and /sys/power (the stand-in), sealed hook directories.
    Only inside a private mount namespace."""
    for directory in ("/run/systemd", "/run/dbus", "/sys/power"):
        mount_tmpfs(directory)
    for directory in filter(os.path.isdir, SEALED):
        mount_tmpfs(directory, "ro")
    reset_power_files()


class SystemBus:
    """dbus-daemon as the system bus, the service manager stand-in and systemd-logind."""

    def __init__(self, log):
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=ADDRESS,
                        SYSTEMD_LOG_TARGET="console", SYSTEMD_LOG_LEVEL="notice")
        self.procs = []
        self.last_error = ""  # standard error of the last call that failed
        os.makedirs("/run/systemd/logind.conf.d", exist_ok=True)
        with open("/run/systemd/logind.conf.d/50-test.conf", "w") as f:
            f.write(LOGIND_CONFIG)
        with open("/run/dbus/test-bus.conf", "w") as f:
            f.write(BUS_CONFIG)
        self._start(["dbus-daemon", "--config-file=/run/dbus/test-bus.conf", "--nofork",
                     "--nopidfile"], log)
        if not wait_until(lambda: os.path.exists(SOCKET), 5.0):
            raise RuntimeError("the private system bus did not start")
        units = self._start([sys.executable, os.path.join(HERE, "unit_states.py")], log,
                            stdout=subprocess.PIPE)
        if read_answer(units.stdout) != "ready":
            raise RuntimeError("the service manager stand-in did not start")
        self._start([LOGIND], log)
        if not wait_until(lambda: self.can_suspend() is not None, 10.0, 0.05):
            raise RuntimeError("systemd-logind did not answer")

    def _start(self, argv, log, stdout=None):
        proc = subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=stdout or log, stderr=log, text=True)
        self.procs.append(proc)
        return proc

    def call_logind(self, method, *args):
        """busctl's output for one call of logind's manager, or None when the call failed."""
        run = subprocess.run(["busctl", "call", "org.freedesktop.login1", "/org/freedesktop/login1",
                              "org.freedesktop.login1.Manager", method, *args],
                             env=self.env, capture_output=True, text=True, timeout=10)
        self.last_error = run.stderr.strip()
        return run.stdout.strip() if run.returncode == 0 else None

    def can_suspend(self):
        """logind's answer to CanSuspend ("yes", "na", ...), or None when it did not answer."""
        out = self.call_logind("CanSuspend")
        return out.split('"')[1] if out and out.startswith("s ") else None

    def stop(self):
        for proc in reversed(self.procs):
            stop(proc)
            if proc.stdout:
                proc.stdout.close()
        self.procs = []
