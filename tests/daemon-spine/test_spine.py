"""The daemon's start-up repair and its termination signals, end to end.

Runs inside tests/run-in-namespace.sh: /var/db, /run/xpc and the sleep drop-in directory are
private tmpfs mounts.
"""
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from daemon import (DROPIN, DROPIN_DIR, MARKER, Daemon, clear_var_db,  # noqa: E402
                    disable_sleep_on_disk, sleep_disabled)

RESTORE_FAILED = "SleepHelper: restore failed, marker kept"


class Spine(unittest.TestCase):
    def setUp(self):
        clear_var_db()
        self.daemon = None

    def tearDown(self):
        if self.daemon:
            self.daemon.stop()

    def start(self):
        self.daemon = Daemon()
        self.assertTrue(self.daemon.wait_listening(), "daemon did not start listening")
        return self.daemon

    def test_marker_left_with_setting_on_is_repaired_before_serving(self):
        disable_sleep_on_disk()
        with open(MARKER, "w") as f:
            f.write("1\n")
        self.start()
        # The listener exists only after the repair has run to completion.
        self.assertFalse(os.path.exists(DROPIN))
        self.assertFalse(os.path.exists(MARKER))

    def test_without_marker_the_setting_is_neither_read_nor_changed(self):
        disable_sleep_on_disk()
        past = time.time() - 1000
        os.utime(DROPIN, (past, past))
        before = os.stat(DROPIN)
        self.start()
        after = os.stat(DROPIN)
        self.assertEqual(before.st_atime_ns, after.st_atime_ns, "sleep drop-in was read")
        self.assertEqual(before.st_ino, after.st_ino)
        self.assertEqual(before.st_mtime_ns, after.st_mtime_ns)
        self.assertTrue(sleep_disabled())

    def test_termination_signals_restore_and_exit_zero(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number):
                clear_var_db()
                daemon = self.start()
                # A setting left on with its marker, as if a holder were active.
                disable_sleep_on_disk()
                with open(MARKER, "w") as f:
                    f.write("1\n")
                daemon.signal(number)
                self.assertEqual(daemon.wait_exit(), 0)
                self.assertFalse(os.path.exists(DROPIN))
                self.assertFalse(os.path.exists(MARKER))
                daemon.stop()
                self.daemon = None

    def test_termination_with_nothing_to_undo_leaves_settings_alone(self):
        daemon = self.start()
        daemon.signal(signal.SIGTERM)
        self.assertEqual(daemon.wait_exit(), 0)
        self.assertEqual(os.listdir(DROPIN_DIR), [])
        self.assertEqual(os.listdir("/var/db"), [])

    def test_failed_repair_is_logged_once_and_the_daemon_keeps_running(self):
        # A drop-in of somebody else's at our path: neither the direct call nor pmset may touch
        # it, so the setting cannot be turned back on and the marker stays.
        foreign = "[Sleep]\nAllowSuspend=no\n"
        with open(DROPIN, "w") as f:
            f.write(foreign)
        with open(MARKER, "w") as f:
            f.write("1\n")
        daemon = self.start()
        time.sleep(0.5)
        self.assertIsNone(daemon.proc.poll())
        self.assertEqual(daemon.log_lines().count(RESTORE_FAILED), 1)
        self.assertTrue(os.path.exists(MARKER))
        with open(DROPIN) as f:
            self.assertEqual(f.read(), foreign)


if __name__ == "__main__":
    unittest.main()
