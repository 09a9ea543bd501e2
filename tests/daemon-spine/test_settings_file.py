"""SleepDisabled is read back from the sleep drop-in alone: whatever state the power settings
file is in, holding and releasing work through the power functions, and pmset never runs (seen
by tracing every program the daemon starts).

Runs inside tests/run-in-namespace.sh: /var/db, /run/xpc and the sleep drop-in directory are
private tmpfs mounts.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from build_tree import BIN  # noqa: E402
from daemon import SETTINGS, Daemon, clear_var_db, sleep_disabled  # noqa: E402

UNREADABLE_LINE = "iokit: power settings file unreadable"


def spoil(state):
    if state == "damaged":
        with open(SETTINGS, "w") as f:
            f.write('{"displaysleep": ')
    elif state == "unreadable":
        os.mkdir(SETTINGS)  # reading it fails (EISDIR), as root reads any plain file


@unittest.skipUnless(shutil.which("strace"), "strace is not installed (scripts/deps.sh)")
class SettingsFile(unittest.TestCase):
    def setUp(self):
        clear_var_db()
        self.trace = tempfile.NamedTemporaryFile(prefix="dozeward-execve-", suffix=".txt")
        self.daemon = None

    def tearDown(self):
        if self.daemon:
            self.daemon.stop()
        if os.path.isdir(SETTINGS):
            os.rmdir(SETTINGS)
        self.trace.close()

    def sleepctl(self, *steps):
        return subprocess.run([os.path.join(BIN, "sleepctl"), *steps], capture_output=True,
                              text=True, timeout=30)

    def test_holding_and_releasing_never_need_pmset(self):
        for state in ("damaged", "unreadable", "missing"):
            with self.subTest(settings=state):
                self.tearDown()
                self.setUp()
                spoil(state)
                self.daemon = Daemon(own_group=True, wrapper=(
                    "strace", "-f", "-qq", "-e", "trace=execve", "-o", self.trace.name))
                self.assertTrue(self.daemon.wait_listening(timeout=10))
                for _ in range(2):
                    held = self.sleepctl("hold", "status")
                    self.assertEqual(held.stdout.splitlines()[:2], ["hold 1", "status 1 1"],
                                     held.stderr)
                    released = self.sleepctl("release", "status")
                    self.assertEqual(released.stdout.splitlines()[:2],
                                     ["release 1", "status 0 1"], released.stderr)
                    self.assertFalse(sleep_disabled())
                log = self.daemon.log_lines()
                self.daemon.stop()
                self.daemon = None
                with open(self.trace.name) as f:
                    programs = [line for line in f if "execve(" in line]
                self.assertEqual(len(programs), 1, f"only the daemon itself: {programs}")
                self.assertIn("dozeward", programs[0])
                reported = [line for line in log if UNREADABLE_LINE in line]
                self.assertEqual(len(reported), 0 if state == "missing" else 1, log)


if __name__ == "__main__":
    unittest.main()
