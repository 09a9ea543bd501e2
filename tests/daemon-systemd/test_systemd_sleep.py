"""While a client holds sleep off, systemd itself refuses to sleep; after the release it sleeps.

The real systemd-sleep and the real systemd-logind (on a private system bus) against the real
daemon and a signed client. Runs inside tests/run-in-namespace.sh, then isolate_systemd() puts
private tmpfs mounts on /run/systemd, /run/dbus and /sys/power (a stand-in holding `state`,
`mem_sleep` and `disk`, where systemd-sleep records the state it enters) and seals the sleep hook
directories.
"""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from build_tree import BIN  # noqa: E402
from daemon import DROPIN, Daemon, clear_var_db  # noqa: E402
from lines import read_answer  # noqa: E402
from processes import wait_until  # noqa: E402
from system_bus import SystemBus, isolate_systemd, reset_power_files  # noqa: E402

SYSTEMD_SLEEP = "/lib/systemd/systemd-sleep"
REFUSED = 'Sleep operation "suspend" is disabled by configuration, refusing.'
NO_LOCK = "SleepHelper: no logind inhibitor lock"


def power_state():
    with open("/sys/power/state") as f:
        return f.read().strip()


def systemd_sleep():
    """(exit status, standard error) of the real `systemd-sleep suspend`, on the stand-in
    /sys/power; with /run/dbus private and empty it finds no system bus to talk to."""
    run = subprocess.run([SYSTEMD_SLEEP, "suspend"], capture_output=True, text=True, timeout=20,
                         env=dict(os.environ, SYSTEMD_LOG_TARGET="console"))
    return run.returncode, run.stderr


class Holder:
    """A signed client holding sleep off on one connection until released or closed."""

    def __init__(self):
        self.proc = subprocess.Popen([os.path.join(BIN, "proof_client"), "hold"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.answer = read_answer(self.proc.stdout)

    def release(self):
        self.proc.stdin.write("release\n")
        self.proc.stdin.flush()
        return read_answer(self.proc.stdout)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()


class SystemdRefusesWhileHeld(unittest.TestCase):
    def setUp(self):
        clear_var_db()
        reset_power_files()
        self.log = open("/run/systemd/test.log", "w+")
        self.daemon = Daemon()
        self.assertTrue(self.daemon.wait_listening(), "daemon did not start")
        self.holder = self.bus = None

    def tearDown(self):
        if self.holder:
            self.holder.close()
        if self.bus:
            self.bus.stop()
        self.daemon.stop()
        self.log.close()

    def hold(self):
        self.holder = Holder()
        self.assertEqual(self.holder.answer, "hold 1")
        self.assertTrue(os.path.exists(DROPIN))

    def release(self):
        self.assertEqual(self.holder.release(), "release 1")
        self.assertFalse(os.path.exists(DROPIN))

    def test_systemd_sleep_refuses_while_held_and_sleeps_after_the_release(self):
        status, err = systemd_sleep()
        if status != 0:
            self.skipTest("this machine's sleep configuration refuses suspend already: " + err)
        self.assertEqual(power_state(), "mem", "the stand-in recorded the sleep")
        reset_power_files()

        self.hold()
        status, err = systemd_sleep()
        self.assertEqual(status, 1)
        self.assertIn(REFUSED, err)
        self.assertEqual(power_state(), "freeze mem disk", "nothing written while held")

        self.release()
        self.assertEqual(systemd_sleep()[0], 0)
        self.assertEqual(power_state(), "mem")

    def test_logind_answers_na_to_every_sleep_while_held(self):
        self.bus = SystemBus(self.log)
        if self.bus.can_suspend() != "yes":
            self.skipTest(f"logind does not offer suspend here: {self.bus.can_suspend()}")

        self.hold()
        for method in ("CanSuspend", "CanHibernate", "CanHybridSleep",
                       "CanSuspendThenHibernate"):
            self.assertEqual(self.bus.call_logind(method), 's "na"', method)
        self.assertIsNone(self.bus.call_logind("Suspend", "b", "false"))
        self.assertIn('Sleep verb "suspend" not supported', self.bus.last_error)

        self.release()
        self.assertEqual(self.bus.can_suspend(), "yes")

    def inhibitors(self):
        return self.bus.call_logind("ListInhibitors")

    def test_logind_lists_one_lock_naming_the_holders_until_the_last_lets_go(self):
        self.bus = SystemBus(self.log)
        self.assertEqual(self.inhibitors(), "a(ssssuu) 0")
        self.hold()
        second = Holder()
        self.addCleanup(second.close)
        self.assertEqual(second.answer, "hold 1")
        both = ('a(ssssuu) 1 "sleep" "Vantorel sleep helper" "2 clients hold sleep off: '
                f'proof_client" "block" 0 {self.daemon.pid}')
        self.assertTrue(wait_until(lambda: self.inhibitors() == both, 5.0), self.inhibitors())
        self.assertEqual(second.release(), "release 0")
        self.assertTrue(wait_until(lambda: '"1 client holds' in self.inhibitors(), 5.0),
                        self.inhibitors())
        self.release()
        self.assertTrue(wait_until(lambda: self.inhibitors() == "a(ssssuu) 0", 5.0),
                        self.inhibitors())
        self.assertNotIn(NO_LOCK, self.daemon.log_text())

    def test_without_logind_holds_work_and_it_is_said_once(self):
        for _ in range(2):
            self.hold()
            self.release()
            self.holder.close()
            self.holder = None
        self.assertEqual(sum(NO_LOCK in line for line in self.daemon.log_lines()), 1,
                         self.daemon.log_text())


if __name__ == "__main__":
    isolate_systemd()
    unittest.main()
