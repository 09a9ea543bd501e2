"""The daemon killed at random moments never leaves sleep disabled behind.

Several signed clients hold and release sleep while the daemon is killed with SIGKILL again and
again, half of the time with the direct power call made ineffective so that every change runs
through a slow pmset. At every kill a setting that is on must have its marker file; the next
start must repair it before it serves anyone. A SIGTERM that arrives while pmset runs is handled
after pmset ends, and the setting ends off.

Runs inside tests/run-in-namespace.sh.
"""
import os
import random
import signal
import subprocess
import time
import unittest

from proof import (CLIENT, Daemon, SlowPmset, clear_var_db, marker_present,
                   setting_on, wait_until)

KILLS = 240
CLIENTS = 3


class CrashSafety(unittest.TestCase):
    def setUp(self):
        clear_var_db()
        self.pmset = SlowPmset()
        self.daemon = None
        self.traffic = None

    def tearDown(self):
        if self.traffic and self.traffic.poll() is None:
            self.traffic.send_signal(signal.SIGCONT)
            self.traffic.kill()
            self.traffic.wait(5)
        if self.daemon:
            self.daemon.stop()
        self.pmset.close()

    def start_daemon(self, force_pmset):
        if self.daemon:
            self.daemon.stop()  # also removes the socket: a new one means the new daemon listens
        self.daemon = Daemon(force_pmset)
        self.assertTrue(self.daemon.wait_listening(), "daemon did not start")
        # The listener exists only after the start-up repair: nothing may be left on.
        self.assertFalse(setting_on(), "setting on after the start-up repair")
        self.assertFalse(marker_present(), "marker left after the start-up repair")

    def test_sigkill_during_traffic_never_leaves_sleep_disabled(self):
        rng = random.Random(int(os.environ.get("VT_PROOF_SEED", "0")) or None)
        self.pmset.set_delay("0.03")
        seed = str(rng.randrange(1 << 30))
        self.traffic = subprocess.Popen([CLIENT, "traffic", str(CLIENTS), seed],
                                        stdout=subprocess.PIPE, text=True)
        self.traffic.send_signal(signal.SIGSTOP)
        counts = {"on": 0, "off": 0, "in pmset enable": 0, "in pmset restore": 0}
        began = time.monotonic()
        for round_number in range(KILLS):
            forced = round_number % 2 == 0
            self.start_daemon(forced)
            self.traffic.send_signal(signal.SIGCONT)
            if forced:
                # Aim at one of the first few pmset runs, enabling or restoring, and at a random
                # moment in it or just after it, whatever the speed of the machine.
                runs = rng.randint(1, 3)
                wait_until(lambda: len(self.pmset.runs()) >= 2 * runs - 1, 3.0, 0.001)
                time.sleep(rng.uniform(0.0, 0.06))
            else:
                time.sleep(rng.uniform(0.0, 0.08))
            self.traffic.send_signal(signal.SIGSTOP)
            self.daemon.kill_group()
            on, marker = setting_on(), marker_present()
            self.assertTrue(marker or not on, f"kill {round_number}: setting on without marker")
            counts["on" if on else "off"] += 1
            for value in self.pmset.unfinished():
                counts["in pmset enable" if value == "1" else "in pmset restore"] += 1
            open(self.pmset.log_path(), "w").close()
        self.start_daemon(False)  # the last kill's repair
        elapsed = time.monotonic() - began

        self.traffic.send_signal(signal.SIGCONT)
        self.traffic.terminate()
        out, _ = self.traffic.communicate(timeout=10)
        print(f"\n{KILLS} kills in {elapsed:.1f}s: setting on at kill {counts['on']}, "
              f"off {counts['off']}; killed inside pmset: enabling {counts['in pmset enable']}, "
              f"restoring {counts['in pmset restore']}; client: {out.strip()}")
        # The kills must have landed on both paths, in and out of pmset.
        self.assertGreater(counts["on"], 0)
        self.assertGreater(counts["in pmset enable"], 0)
        self.assertGreater(counts["in pmset restore"], 0)

    def test_sigterm_during_pmset_is_handled_after_it(self):
        self.pmset.set_delay("1")
        self.start_daemon(True)
        holder = subprocess.Popen([CLIENT, "hold"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            self.assertTrue(wait_until(lambda: len(self.pmset.runs()) >= 1, 5.0),
                            "the hold never started pmset")
            signalled = time.time()
            self.daemon.proc.send_signal(signal.SIGTERM)
            status = self.daemon.proc.wait(10)
            exited = time.time()
        finally:
            holder.communicate(timeout=10)
        self.assertEqual(status, 0)
        runs = self.pmset.runs()
        self.assertEqual([(r[0], r[2]) for r in runs],
                         [("start", "1"), ("end", "1"), ("start", "0"), ("end", "0")])
        # The signal came while the enabling pmset ran; the daemon waited for it, then restored.
        self.assertLess(float(runs[0][3]), signalled)
        self.assertLess(signalled, float(runs[1][4]))
        self.assertEqual(runs[1][3], "0")
        self.assertLessEqual(float(runs[3][4]), exited)
        self.assertFalse(setting_on())
        self.assertFalse(marker_present())


if __name__ == "__main__":
    unittest.main()
