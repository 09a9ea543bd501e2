"""A private system bus with the real systemd-logind on it, for tests and the demo.

Only inside a private mount namespace whose /run is a fresh tmpfs: the bus socket, logind's state
under /run/systemd and its configuration drop-in are all written there. The bus runs without
service activation, so nothing of the host's is ever started on it; a stand-in for the service
manager (unit_states.py) answers logind's one question about suspend.target. Every process
started here is stopped by its pid, and every wait is bounded.
"""
import os
import signal
import subprocess
import sys
import time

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


def wait_until(predicate, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def stop(proc, grace=5.0):
    """SIGTERM, then SIGKILL after `grace` seconds; always reaped."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(grace)


class SystemBus:
    """dbus-daemon as the system bus, the service manager stand-in and systemd-logind."""

    def __init__(self, log):
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=ADDRESS,
                        SYSTEMD_LOG_TARGET="console", SYSTEMD_LOG_LEVEL="notice")
        self.procs = []
        os.makedirs("/run/dbus", exist_ok=True)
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
        if units.stdout.readline().strip() != "ready":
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
