"""Starting and stopping the daemon in tests that run inside tests/run-in-namespace.sh.

Every process started here is stopped by its pid, and every wait is bounded.
"""
import json
import os
import subprocess
import tempfile
import time

BIN = os.environ.get("VT_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))
SETTINGS = "/var/db/powermanagement.json"
MARKER = "/var/db/com.kvr.vantorel.sleephelper.active"
SOCKET = "/run/xpc/com.kvr.vantorel.sleephelper"
DROPIN_DIR = "/run/systemd/sleep.conf.d"
DROPIN = DROPIN_DIR + "/zz-com.kvr.vantorel.sleephelper.conf"


def wait_until(predicate, timeout=5.0, step=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()


def write_settings(settings):
    with open(SETTINGS, "w") as f:
        json.dump(settings, f)


def read_settings():
    with open(SETTINGS) as f:
        return json.load(f)


def sleep_disabled():
    """True while the sleep drop-in exists and forbids suspending."""
    try:
        with open(DROPIN) as f:
            return "AllowSuspend=no" in f.read().splitlines()
    except FileNotFoundError:
        return False


def disable_sleep_on_disk():
    """Turns SleepDisabled on the way an earlier run of the daemon would have: through pmset."""
    subprocess.run([os.path.join(BIN, "pmset"), "-a", "disablesleep", "1"], check=True,
                   timeout=10)


def clear_var_db():
    """Empties the private /var/db and the private sleep drop-in directory."""
    for directory in filter(os.path.isdir, ("/var/db", DROPIN_DIR)):
        for name in os.listdir(directory):
            os.unlink(os.path.join(directory, name))


class Daemon:
    """One dozeward process with its standard error kept in a file."""

    def __init__(self, executable=None):
        self.log = tempfile.NamedTemporaryFile(prefix="dozeward-", suffix=".log")
        self.proc = subprocess.Popen([executable or os.path.join(BIN, "dozeward")],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=self.log)

    def wait_listening(self, timeout=5.0):
        return wait_until(lambda: os.path.exists(SOCKET) or self.proc.poll() is not None,
                          timeout) and self.proc.poll() is None

    def log_lines(self):
        with open(self.log.name) as f:
            return f.read().splitlines()

    def signal(self, number):
        self.proc.send_signal(number)

    def wait_exit(self, timeout=5.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        self.log.close()
        if os.path.exists(SOCKET):
            os.unlink(SOCKET)
