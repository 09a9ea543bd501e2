"""The daemon's paths and starting and stopping it, for the tests that run inside
tests/run-in-namespace.sh (private /var/db, /run/xpc and sleep drop-in directory).

Every process started here is stopped by its pid or its process group, and every wait is bounded.
"""
import json
import os
import signal
import subprocess
import tempfile
import time

import build_tree
from processes import wait_until

SETTINGS = "/var/db/powermanagement.json"
MARKER = "/var/db/com.kvr.vantorel.sleephelper.active"
SOCKET = "/run/xpc/com.kvr.vantorel.sleephelper"
DROPIN_DIR = "/run/systemd/sleep.conf.d"
DROPIN = DROPIN_DIR + "/zz-com.kvr.vantorel.sleephelper.conf"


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
    """Turns SleepDisabled on, as an earlier run of the daemon that died holding would have left
    it (written here with the build's pmset, into the same drop-in the daemon writes)."""
    subprocess.run([build_tree.program("pmset"), "-a", "disablesleep", "1"], check=True,
                   timeout=10)


def clear_var_db():
    """Empties the private /var/db and the private sleep drop-in directory."""
    for directory in filter(os.path.isdir, ("/var/db", DROPIN_DIR)):
        for name in os.listdir(directory):
            os.unlink(os.path.join(directory, name))


class Daemon:
    """One dozeward process with its standard error kept in a temporary file.

    `activated` starts it behind systemd-socket-activate, which becomes the daemon at the first
    connection. `own_group` runs it in a process group of its own, as a service manager does;
    stop() then ends the whole group (a pmset the daemon left running, too). `wrapper` is a
    command the daemon runs under (strace, say); give it `own_group`, so that stop() ends the
    daemon along with it.
    """

    def __init__(self, executable=None, env=None, activated=False, own_group=False, wrapper=()):
        command = [*wrapper, executable or build_tree.program("dozeward")]
        if activated:
            command = ["systemd-socket-activate", "-l", SOCKET, *command]
        self.own_group = own_group
        self.log = tempfile.TemporaryFile(prefix="dozeward-", suffix=".log")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.log,
                                     start_new_session=own_group)
        self.pid = self.proc.pid

    def wait_listening(self, timeout=5.0, step=0.01):
        """The socket appears only once the start-up repair has run to completion."""
        return wait_until(lambda: os.path.exists(SOCKET) or self.proc.poll() is not None,
                          timeout, step) and self.proc.poll() is None

    def log_text(self):
        # Read through a descriptor of our own: the daemon writes through the shared one, whose
        # offset a seek here would move under it.
        with open(f"/proc/self/fd/{self.log.fileno()}", "rb") as f:
            return f.read().decode(errors="replace")

    def log_lines(self):
        return self.log_text().splitlines()

    def signal(self, number):
        self.proc.send_signal(number)

    def wait_exit(self, timeout=5.0):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill_group(self):
        """SIGKILL the daemon, then whatever it started: what a service manager does to a job
        whose main process died. Waits until the whole group is gone."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(5)
        try:
            os.killpg(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        reap_group(self.pid)

    def stop(self):
        if self.own_group:
            self.kill_group()
        elif self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(5)
        self.log.close()
        if os.path.exists(SOCKET):
            os.unlink(SOCKET)


def reap_group(pgid, timeout=5.0):
    """Reaps every process of the group; they are reparented to us when their parents die, as
    long as we are their subreaper (tests/daemon-proof/proof.py makes itself one)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-pgid, os.WNOHANG)
        except ChildProcessError:
            return True
        if pid == 0:
            time.sleep(0.001)
    return False
