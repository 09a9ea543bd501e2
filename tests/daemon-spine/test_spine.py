"""The daemon's start-up repair and its termination signals, end to end.

Runs inside tests/run-in-namespace.sh: /var/db and /run/xpc are private tmpfs mounts.
"""
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "lib"))
from daemon import (MARKER, SETTINGS, Daemon, clear_var_db, read_settings,  # noqa: E402
                    wait_until, write_settings)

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
        write_settings({"SleepDisabled": True})
        with open(MARKER, "w") as f:
            f.write("1\n")
        self.start()
        # The listener exists only after the repair has run to completion.
        self.assertEqual(read_settings().get("SleepDisabled"), False)
        self.assertFalse(os.path.exists(MARKER))

    def test_without_marker_the_settings_are_neither_read_nor_changed(self):
        write_settings({"SleepDisabled": True})
        past = time.time() - 1000
        os.utime(SETTINGS, (past, past))
        before = os.stat(SETTINGS)
        self.start()
        after = os.stat(SETTINGS)
        self.assertEqual(before.st_atime_ns, after.st_atime_ns, "settings file was read")
        self.assertEqual(before.st_mtime_ns, after.st_mtime_ns)
        self.assertEqual(read_settings(), {"SleepDisabled": True})

    def test_termination_signals_restore_and_exit_zero(self):
        for number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=number):
                clear_var_db()
                daemon = self.start()
                # A setting left on with its marker, as if a holder were active.
                write_settings({"SleepDisabled": True})
                with open(MARKER, "w") as f:
                    f.write("1\n")
                daemon.signal(number)
                self.assertEqual(daemon.wait_exit(), 0)
                self.assertEqual(read_settings().get("SleepDisabled"), False)
                self.assertFalse(os.path.exists(MARKER))
                daemon.stop()
                self.daemon = None

    def test_termination_with_nothing_to_undo_leaves_settings_alone(self):
        daemon = self.start()
        daemon.signal(signal.SIGTERM)
        self.assertEqual(daemon.wait_exit(), 0)
        self.assertFalse(os.path.exists(SETTINGS))
        self.assertFalse(os.path.exists(MARKER))

    def test_failed_repair_is_logged_once_and_the_daemon_keeps_running(self):
        # A settings file that cannot be read: neither the direct call nor pmset can clear it.
        with open(SETTINGS, "w") as f:
            f.write("not json")
        with open(MARKER, "w") as f:
            f.write("1\n")
        daemon = self.start()
        time.sleep(0.5)
        self.assertIsNone(daemon.proc.poll())
        self.assertEqual(daemon.log_lines().count(RESTORE_FAILED), 1)
        self.assertTrue(os.path.exists(MARKER))
        with open(SETTINGS) as f:
            self.assertEqual(f.read(), "not json")


if __name__ == "__main__":
    unittest.main()
