"""The daemon's idle exit in real time, end to end.

Each scenario waits out real seconds, so each runs in a private namespace of its own
(tests/run-in-namespace.sh) and all of them run side by side: the whole file takes about as
long as the longest scenario. A scenario is this file run with --scenario NAME inside its
namespace; it prints one JSON line with what it saw.
"""
import json
import os
import signal
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from build_tree import BIN  # noqa: E402
from daemon import Daemon, clear_var_db  # noqa: E402
from lines import read_answer  # noqa: E402

RUN_IN_NAMESPACE = os.path.join(HERE, "..", "run-in-namespace.sh")
CLIENT = os.path.join(BIN, "proof_client")
STAYS_CHECKED_AT = 35.0
SHORT_CONNECTIONS_FOR = 60.0


def start_daemon():
    clear_var_db()
    daemon = Daemon()
    started = time.monotonic()
    if not daemon.wait_listening():
        raise RuntimeError("daemon did not start")
    return daemon, started


def open_session():
    """A signed client connected and holding nothing; its first answer."""
    client = subprocess.Popen([CLIENT, "session"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    return client, read_answer(client.stdout)


def untouched():
    daemon, started = start_daemon()
    try:
        status = daemon.wait_exit(45)
        return {"status": status, "seconds": time.monotonic() - started}
    finally:
        daemon.stop()


def client_left():
    daemon, _ = start_daemon()
    try:
        client, answer = open_session()
        time.sleep(7)  # past the first watchdog tick, which must find the session
        client.stdin.close()
        client.wait(5)
        left = time.monotonic()
        status = daemon.wait_exit(45)
        return {"answer": answer, "status": status, "seconds": time.monotonic() - left}
    finally:
        daemon.stop()


def session_stays():
    daemon, started = start_daemon()
    client = None
    try:
        client, answer = open_session()
        time.sleep(max(0.0, STAYS_CHECKED_AT - (time.monotonic() - started)))
        running = daemon.proc.poll() is None
        daemon.signal(signal.SIGTERM)
        return {"answer": answer, "running": running, "status": daemon.wait_exit(5)}
    finally:
        if client:
            client.stdin.close()
            client.wait(5)
        daemon.stop()


def short_connections():
    """One connection per ping every 0.3 s for 60 s: between two watchdog ticks a client came and
    went each time, and no tick ever sees a session connected."""
    daemon, started = start_daemon()
    failed = []
    pings = 0
    try:
        while time.monotonic() - started < SHORT_CONNECTIONS_FOR:
            run = subprocess.run([os.path.join(BIN, "sleepctl"), "ping"], capture_output=True,
                                 text=True, timeout=10)
            pings += 1
            if run.returncode != 0 or run.stdout != "ping 0\n":
                failed.append(run.stderr.strip())
            time.sleep(0.3)
        running = daemon.proc.poll() is None
        return {"pings": pings, "failed": failed, "running": running}
    finally:
        daemon.stop()


SCENARIOS = {"untouched": untouched, "client_left": client_left, "session_stays": session_stays,
             "short_connections": short_connections}


class IdleExit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = {
            name: subprocess.Popen(
                [RUN_IN_NAMESPACE, sys.executable, os.path.abspath(__file__), "--scenario", name],
                stdout=subprocess.PIPE, text=True)
            for name in SCENARIOS
        }

    @classmethod
    def tearDownClass(cls):
        for run in cls.runs.values():
            if run.poll() is None:
                run.kill()
            run.communicate(timeout=10)

    def result(self, name):
        out, _ = self.runs[name].communicate(timeout=120)
        self.assertEqual(self.runs[name].returncode, 0, f"scenario {name} failed")
        result = json.loads(out.strip().splitlines()[-1])
        print(f"\n{name}: {result}")
        return result

    def assert_clean_exit_within(self, r, earliest, latest):
        self.assertEqual(r["status"], 0)
        self.assertGreaterEqual(r["seconds"], earliest)
        self.assertLessEqual(r["seconds"], latest)

    def test_daemon_nobody_connects_to_exits_25_to_31_seconds_after_start(self):
        self.assert_clean_exit_within(self.result("untouched"), 25, 31)

    def test_daemon_exits_20_to_31_seconds_after_its_last_client_left(self):
        r = self.result("client_left")
        self.assertEqual(r["answer"], "ping 0", "the client was not served")
        self.assert_clean_exit_within(r, 20, 31)

    def test_clients_coming_and_going_between_ticks_keep_the_daemon(self):
        r = self.result("short_connections")
        self.assertGreater(r["pings"], 100)
        self.assertEqual(r["failed"], [])
        self.assertTrue(r["running"], f"daemon gone before {SHORT_CONNECTIONS_FOR} s")

    def test_daemon_with_a_session_holding_nothing_stays(self):
        r = self.result("session_stays")
        self.assertEqual(r["answer"], "ping 0", "the client was not served")
        self.assertTrue(r["running"], f"daemon gone before {STAYS_CHECKED_AT} s")
        self.assertEqual(r["status"], 0)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--scenario":
        print(json.dumps(SCENARIOS[sys.argv[2]]()))
    else:
        unittest.main()
