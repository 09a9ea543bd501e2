"""Starting and stopping the daemon in tests that run inside tests/run-in-namespace.sh.

Every process started here is stopped by its pid, and every wait is bounded.
"""
import json
import os
import signal
import subprocess
import tempfile
import time

BIN = os.environ.get("VT_BIN", os.path.join(os.path.dirname(__file__), "../../build/bin"))
SETTINGS = "/var/db/powermanagement.json"
MARKER = "/var/db/com.kvr.vantorel.sleephelper.active"
SOCKET = "/run/xpc/com.kvr.vantorel.sleephelper"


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


def clear_var_db():
    for name in os.listdir("/var/db"):
        os.unlink(os.path.join("/var/db", name))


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
