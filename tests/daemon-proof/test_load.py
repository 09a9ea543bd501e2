"""200 signed clients at once against one daemon, end to end.

The proof client opens 200 connections, has each do a random mix of hold, release, ping and
status for several seconds with one call outstanding at a time, checks every answer against the
holds it knows of, samples the setting between events, and then everyone leaves at once. The
daemon's memory must come back to where it was.

Runs inside tests/run-in-namespace.sh.
"""
import random
import signal
import subprocess
import time
import unittest

from proof import (CLIENT, Daemon, clear_var_db, marker_present, rss_kib, setting_on,
                   wait_until)

CONNECTIONS = 200
SECONDS = 6
# Growth of resident memory allowed after everyone left, against the daemon after a first
# round of the same load (allocator caches and lazily touched pages are then in place), and
# against the freshly started daemon (the first round's caches included, and libsystemd with the
# libraries it needs, which the first hold loads for the logind lock: about a megabyte).
TOLERANCE_KIB = 256
FIRST_ROUND_KIB = 3072


def runs_a_sanitizer_build(pid):
    """Whether the process runs a sanitizer build: its executable asks for the runtime's start
    (g++ links the runtime as a library, clang into the executable; either names it)."""
    with open(f"/proc/{pid}/exe", "rb") as f:
        executable = f.read()
    return b"__asan_init" in executable or b"__tsan_init" in executable


class Load(unittest.TestCase):
    def setUp(self):
        clear_var_db()
        self.daemon = Daemon()
        self.assertTrue(self.daemon.wait_listening())
        self.rng = random.Random()

    def tearDown(self):
        self.daemon.stop()

    def load_round(self, seconds):
        run = subprocess.run([CLIENT, "load", str(CONNECTIONS), str(seconds),
                              str(self.rng.randrange(1 << 30))],
                             capture_output=True, text=True, timeout=seconds + 60)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        stats = run.stdout.splitlines()[-1].split()
        figures = dict(zip(stats[::2], (int(v) for v in stats[1::2])))
        # Everyone left: the last connection's end restores the setting.
        self.assertTrue(wait_until(lambda: not setting_on() and not marker_present(), 5.0),
                        "setting or marker left after every client left")
        self.assertIsNone(self.daemon.proc.poll(), "daemon ended")
        time.sleep(0.5)  # the daemon has processed every connection's end by now
        return figures, rss_kib(self.daemon.pid)

    def test_200_clients_at_once(self):
        time.sleep(0.3)
        start = rss_kib(self.daemon.pid)
        _, warm = self.load_round(2)
        figures, after = self.load_round(SECONDS)
        print(f"\ncalls {figures['calls']} answered {figures['answers']}; setting sampled on "
              f"{figures['samples_on']}, off {figures['samples_off']}")
        print(f"daemon RSS/private KiB: start {start}, after a first round {warm}, "
              f"after {SECONDS} s of {CONNECTIONS} clients {after}")
        self.assertEqual(figures["calls"], figures["answers"])
        self.assertGreater(figures["samples_on"], 0)
        # A sanitizer keeps freed memory in quarantine.
        if not runs_a_sanitizer_build(self.daemon.pid):
            self.assertLessEqual(after[0] - warm[0], TOLERANCE_KIB)
            self.assertLessEqual(after[1] - warm[1], TOLERANCE_KIB)
            self.assertLessEqual(after[0] - start[0], FIRST_ROUND_KIB)
        self.daemon.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.daemon.proc.wait(5), 0)


if __name__ == "__main__":
    unittest.main()
