"""Helpers shared by the daemon's end-to-end proofs.

Everything here runs inside tests/run-in-namespace.sh (private /var/db, /run/xpc and sleep
drop-in directory, and a mount namespace of our own, so a bind mount over the build's pmset is
seen by nobody else). Every process started here is stopped by its pid or process group, and
every wait is bounded.
"""
import ctypes
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import daemon  # noqa: E402
from build_tree import BIN, LIB  # noqa: E402,F401
from daemon import MARKER, clear_var_db, sleep_disabled  # noqa: E402,F401
from processes import wait_until  # noqa: E402,F401

# Orphans of a killed daemon (a running pmset) become our children, so that we reap them at
# once instead of waiting for whoever is process 1 here.
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

SHIM = os.path.join(LIB, "libproof_power_shim.so")
CLIENT = os.path.join(BIN, "proof_client")


def setting_on():
    """True while the sleep drop-in says sleep is disabled."""
    return sleep_disabled()


def marker_present():
    return os.path.exists(MARKER)


class Daemon(daemon.Daemon):
    """dozeward in a process group of its own, as a service manager runs it.

    `force_pmset` preloads a power function that changes nothing, so every change of the setting
    goes through pmset.
    """

    def __init__(self, force_pmset=False):
        env = dict(os.environ)
        if force_pmset:
            env["LD_PRELOAD"] = SHIM
            # Under AddressSanitizer the preloaded library comes before the sanitizer's runtime.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        super().__init__(env=env, own_group=True)

    def wait_listening(self, timeout=5.0):
        # Polled finely: the crash proofs time their kills from the moment it listens.
        return super().wait_listening(timeout, 0.002)


WRAPPER = """#!/bin/sh
# pmset that takes its time: the delay is read from a file the test controls.
delay=$(/bin/cat {dir}/delay)
echo "start $$ $3 $(/bin/date +%s.%N)" >> {dir}/pmset.log
/bin/sleep "$delay"
{dir}/pmset.real "$@"
rc=$?
echo "end $$ $3 $rc $(/bin/date +%s.%N)" >> {dir}/pmset.log
exit $rc
"""


class SlowPmset:
    """Replaces the build's pmset, inside this mount namespace only, by a wrapper that waits
    before running the real one and logs each run ("start PID VALUE TIME", "end PID VALUE RC
    TIME")."""

    def __init__(self, delay="0.02"):
        self.dir = tempfile.mkdtemp(prefix="slow-pmset-")
        self.target = os.path.join(BIN, "pmset")
        subprocess.run(["cp", self.target, os.path.join(self.dir, "pmset.real")], check=True)
        wrapper = os.path.join(self.dir, "pmset")
        with open(wrapper, "w") as f:
            f.write(WRAPPER.format(dir=self.dir))
        os.chmod(wrapper, 0o755)
        self.set_delay(delay)
        open(self.log_path(), "w").close()
        subprocess.run(["mount", "--bind", wrapper, self.target], check=True)

    def set_delay(self, delay):
        with open(os.path.join(self.dir, "delay"), "w") as f:
            f.write(delay)

    def log_path(self):
        return os.path.join(self.dir, "pmset.log")

    def runs(self):
        """Each line of the log, split."""
        with open(self.log_path()) as f:
            return [line.split() for line in f if line.strip()]

    def unfinished(self):
        """Values of the runs that started and never ended (killed)."""
        started, ended = {}, set()
        for fields in self.runs():
            if fields[0] == "start":
                started[fields[1]] = fields[2]
            elif fields[0] == "end":
                ended.add(fields[1])
        return [value for pid, value in started.items() if pid not in ended]

    def close(self):
        subprocess.run(["umount", self.target], check=False)
        subprocess.run(["rm", "-rf", self.dir], check=False)


def rss_kib(pid):
    """(VmRSS, private) in KiB; private is Private_Clean + Private_Dirty from smaps_rollup."""
    rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    private = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(("Private_Clean:", "Private_Dirty:")):
                private += int(line.split()[1])
    return rss, private
