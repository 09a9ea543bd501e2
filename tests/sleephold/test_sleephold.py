"""The client library (through sleepctl, which is built on it) end to end: its errors, its
keep-alive, re-establishing a hold after the service restarts, and `sleepctl run`.

Runs inside tests/run-in-namespace.sh: /var/db, /run/xpc and the sleep drop-in directory are
private tmpfs mounts. Some cases talk to a scripted stand-in for the service (`Service`) that
speaks the wire format and records the calls it gets.
"""
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
from build_tree import BIN  # noqa: E402
from daemon import SOCKET, Daemon, clear_var_db, sleep_disabled  # noqa: E402
from lines import LineCollector  # noqa: E402
from processes import stop, wait_until  # noqa: E402

SLEEPCTL = os.path.join(BIN, "sleepctl")
TIMEOUT = 20
HOLD, PING, STATUS = 0, 1, 2


def frame(kind, serial, body):
    payload = struct.pack(">BI", kind, serial) + body
    return struct.pack(">I", len(payload)) + payload


class Service:
    """A stand-in for the service on its socket. `greet` False: it closes each connection
    without a greeting, as the service does with a program it does not admit. Otherwise it
    greets, answers every call as the daemon would with sleep held, and records (time, op, args)."""

    def __init__(self, greet=True):
        self.greet = greet
        self.calls = []
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(SOCKET)
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while self.running:
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            with conn:
                if self.greet:
                    self.talk(conn)

    def talk(self, conn):
        nonce = os.urandom(16)
        conn.sendall(frame(4, 0, nonce))
        conn.settimeout(TIMEOUT)
        data = b""
        while self.running:
            try:
                chunk = conn.recv(4096)
            except (socket.timeout, OSError):
                return
            if not chunk:
                return
            data += chunk
            while len(data) >= 4 and len(data) >= 4 + struct.unpack(">I", data[:4])[0]:
                length = struct.unpack(">I", data[:4])[0]
                payload, data = data[4:4 + length], data[4 + length:]
                kind, serial = struct.unpack(">BI", payload[:5])
                if kind != 1:
                    continue
                op = struct.unpack(">H", payload[5:7])[0]
                self.calls.append((time.monotonic(), op, payload[7:]))
                answer = b"\x01\x01" + (b"\x02\x00\x011" if op == STATUS else b"")
                conn.sendall(frame(2, serial, answer))

    def holds(self):
        return [t for t, op, args in self.calls if op == HOLD and args == b"\x01\x01"]

    def close(self):
        self.running = False
        self.thread.join(5)
        self.listener.close()
        os.unlink(SOCKET)


class Client(unittest.TestCase):
    def setUp(self):
        clear_var_db()
        for path in (SOCKET,):
            if os.path.lexists(path):
                os.unlink(path)
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            stop(proc, TIMEOUT)
            if proc.stderr:
                proc.stderr.close()

    def sleepctl(self, *args, env=None):
        return subprocess.run([SLEEPCTL, *args], capture_output=True, text=True, timeout=TIMEOUT,
                              env=env)

    def start_run(self, *command, env=None):
        proc = subprocess.Popen([SLEEPCTL, "run", "--", *command], stderr=subprocess.PIPE,
                                text=True, env=env)
        self.procs.append(proc)
        return proc

    def test_each_failure_has_its_own_error(self):
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        cases = [
            ("no socket", lambda: None, "not installed"),
            ("socket nobody listens on", lambda: stale.bind(SOCKET), "not running"),
            ("service closing before its greeting", lambda: Service(greet=False),
             "not admitted"),
        ]
        for name, make, error in cases:
            with self.subTest(name):
                service = make()
                try:
                    result = self.sleepctl("hold")
                    self.assertEqual(result.returncode, 3)
                    self.assertIn(error, result.stderr)
                    run = self.sleepctl("run", "--", "true")
                    self.assertEqual(run.returncode, 3)
                finally:
                    if isinstance(service, Service):
                        service.close()
                    elif os.path.lexists(SOCKET):
                        os.unlink(SOCKET)
        stale.close()

    def test_a_held_hold_is_renewed_by_the_library(self):
        service = Service()
        try:
            env = dict(os.environ, VANTOREL_SLEEPHOLD_TEST_KEEPALIVE_MS="100")
            proc = self.start_run("sleep", "1", env=env)
            self.assertEqual(proc.wait(TIMEOUT), 0)
            holds = service.holds()
            # The first hold, then a renewal about every 100 ms for a second.
            self.assertGreaterEqual(len(holds), 6, service.calls)
            gaps = [b - a for a, b in zip(holds, holds[1:])]
            self.assertLess(max(gaps), 0.5, gaps)
            # ... and the release at the end.
            self.assertEqual(service.calls[-1][1:], (HOLD, b"\x01\x00"))
        finally:
            service.close()

    def test_hold_is_established_again_after_the_daemon_restarts(self):
        daemon = Daemon()
        try:
            self.assertTrue(daemon.wait_listening())
            proc = self.start_run("sleep", "30")
            told = LineCollector(proc.stderr)
            self.assertTrue(wait_until(sleep_disabled, TIMEOUT))
            # SIGTERM restores the setting; the daemon comes back a moment later.
            daemon.signal(signal.SIGTERM)
            self.assertEqual(daemon.wait_exit(), 0)
            self.assertFalse(sleep_disabled())
            daemon.stop()
            time.sleep(0.3)
            daemon = Daemon()
            self.assertTrue(daemon.wait_listening())
            back = time.monotonic()
            self.assertTrue(wait_until(sleep_disabled, TIMEOUT, 0.005))
            self.assertLess(time.monotonic() - back, 1.0)
            # The application was told of both changes; of the second once the daemon has
            # answered the hold, which may be just after the setting changed.
            again = told.wait(lambda line: "sleep held off again" in line.text, TIMEOUT, start=0)
            stop(proc, TIMEOUT)
            text = "".join(line.text for line in told.lines_from(0))
            self.assertIn("hold pending: the connection to the sleep service was lost", text)
            self.assertIsNotNone(again, text)
            self.assertTrue(wait_until(lambda: not sleep_disabled(), TIMEOUT))
        finally:
            daemon.stop()

    def test_run_holds_while_the_command_runs_and_passes_its_status_and_signals(self):
        daemon = Daemon()
        try:
            self.assertTrue(daemon.wait_listening())
            held = self.sleepctl("run", "--", os.path.join(BIN, "pmset"), "-g")
            self.assertEqual(held.returncode, 0, held.stderr)
            self.assertRegex(held.stdout, r"SleepDisabled\s+1")
            self.assertFalse(sleep_disabled())
            self.assertEqual(self.sleepctl("run", "sh", "-c", "exit 7").returncode, 7)
            self.assertEqual(self.sleepctl("run", "--", "/nonexistent").returncode, 127)
            for number in (signal.SIGINT, signal.SIGTERM):
                with self.subTest(signal=number):
                    proc = self.start_run("sleep", "30")
                    self.assertTrue(wait_until(sleep_disabled, TIMEOUT))
                    # The command is running once sleep is held off; give it a moment to exec.
                    time.sleep(0.2)
                    proc.send_signal(number)
                    self.assertEqual(proc.wait(TIMEOUT), 128 + number)
                    self.assertFalse(sleep_disabled())
        finally:
            daemon.stop()


if __name__ == "__main__":
    unittest.main()
