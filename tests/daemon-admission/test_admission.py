#!/usr/bin/python3
"""Process tests of who the sleep daemon serves and what the end of a connection does.

The real dozeward runs against real clients: the signed sleepctl, copies of it that are unsigned,
signed under another identifier, signed by an unrelated signer or changed after signing, and a
signed client that sends bad frames. Everything runs in a private mount namespace with tmpfs on
/var/db (marker), /run/systemd/sleep.conf.d (the sleep setting) and /run/xpc (service sockets),
so the host is never touched.

Usage: test_admission.py --bin BUILD/bin --signing BUILD/signing [unittest arguments]
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SERVICE = "com.kvr.vantorel.sleephelper"
SOCKET = "/run/xpc/" + SERVICE
MARKER = "/var/db/com.kvr.vantorel.sleephelper.active"
DROPIN = "/run/systemd/sleep.conf.d/zz-com.kvr.vantorel.sleephelper.conf"
NO_SIGNATURE = "SleepHelper: no usable code signature, refusing all clients"
TIMEOUT = 20

BIN = SIGNING = None


def enter_namespace():
    """Re-runs this script in a private mount namespace with fresh /var/db, /run/xpc and sleep
    drop-in directory."""
    private = ("/var/db", "/run/xpc", os.path.dirname(DROPIN))
    if os.environ.get("VT_ADMISSION_NAMESPACE") == "1":
        for path in private:
            subprocess.run(["mount", "-t", "tmpfs", "tmpfs", path], check=True)
        return
    for path in private:
        os.makedirs(path, exist_ok=True)
    env = dict(os.environ, VT_ADMISSION_NAMESPACE="1")
    command = ["unshare", "--mount", "--propagation", "private", sys.executable, *sys.argv]
    sys.exit(subprocess.run(command, env=env).returncode)


def wait_until(condition, what, limit=TIMEOUT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def sleep_disabled():
    return os.path.exists(DROPIN)


def stop(process):
    """Ends a process this test started, by its pid, within a bounded time."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait(timeout=TIMEOUT)


class Tree:
    """A bin/ directory of modified copies beside links to the build's lib/ and share/, so the
    copies find the same libraries and root certificate as the originals."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="vt-admission-")
        os.mkdir(os.path.join(self.root, "bin"))
        build = os.path.dirname(os.path.abspath(BIN))
        for name in ("lib", "share"):
            os.symlink(os.path.join(build, name), os.path.join(self.root, name))

    def copy(self, program, name):
        path = os.path.join(self.root, "bin", name)
        shutil.copy2(os.path.join(BIN, program), path)
        return path

    def remove(self):
        shutil.rmtree(self.root)


def codesign(*args):
    result = subprocess.run([os.path.join(BIN, "codesign"), *args], capture_output=True,
                            text=True, timeout=TIMEOUT)
    if result.returncode != 0:
        raise AssertionError("codesign failed: " + result.stderr)


def sign(path, signer, identifier):
    base = os.path.join(SIGNING, signer)
    codesign("--sign", base + ".pem", "--key", base + ".key", "--chain", base + "-chain.pem",
             "--identifier", identifier, path)


class DaemonTest(unittest.TestCase):
    def setUp(self):
        for path in (MARKER, DROPIN, SOCKET):
            if os.path.lexists(path):
                os.unlink(path)
        self.tree = Tree()
        self.daemon = None
        self.clients = []

    def tearDown(self):
        for client in self.clients:
            stop(client)
            client.stdout.close()
        if self.daemon:
            stop(self.daemon)
            self.daemon_log.close()
        self.tree.remove()

    def start_daemon(self, path=None, activated=False):
        program = path or os.path.join(BIN, "dozeward")
        command = [program]
        if activated:
            command = ["systemd-socket-activate", "-l", SOCKET, program]
        self.daemon_log = open(os.path.join(self.tree.root, "daemon.log"), "w+")
        self.daemon = subprocess.Popen(command, stdout=self.daemon_log, stderr=self.daemon_log)
        wait_until(lambda: os.path.exists(SOCKET), "the service socket")

    def log_lines(self):
        self.daemon_log.flush()
        with open(self.daemon_log.name) as f:
            return f.read().splitlines()

    def sleepctl(self, *steps, program=None):
        return subprocess.run([program or os.path.join(BIN, "sleepctl"), *steps],
                              capture_output=True, text=True, timeout=TIMEOUT)

    def start_client(self, *command):
        """A client that keeps running; returns it once its first line (the hold) is out."""
        client = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        self.clients.append(client)
        self.assertEqual(client.stdout.readline().strip(), "hold 1")
        return client

    def assert_served(self):
        result = self.sleepctl("ping", "status")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[1].split()[2], "1")

    def assert_refused(self, program):
        result = self.sleepctl("hold", program=program)
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assertEqual(result.stdout, "")
        # No message reached a session: nothing was disabled, no marker was written.
        self.assertFalse(sleep_disabled())
        self.assertFalse(os.path.exists(MARKER))


class Admission(DaemonTest):
    def test_signed_client_is_served(self):
        self.start_daemon()
        self.assertEqual(os.stat(SOCKET).st_mode & 0o777, 0o666)
        result = self.sleepctl("hold", "status", "ping", "release", "status")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(),
                         ["hold 1", "status 1 1", "ping 1", "release 1", "status 0 1"])
        self.assertFalse(sleep_disabled())
        self.assertFalse(os.path.exists(MARKER))
        self.assertEqual(self.sleepctl("hold", "bogus").returncode, 2)

    def test_clients_not_signed_like_the_daemon_are_refused(self):
        unsigned = self.tree.copy("sleepctl", "unsigned")
        codesign("--remove-signature", unsigned)
        other_identifier = self.tree.copy("sleepctl", "other-identifier")
        sign(other_identifier, "signer", "com.kvr.vantorel.other")
        daemon_identifier = self.tree.copy("sleepctl", "daemon-identifier")
        sign(daemon_identifier, "signer", SERVICE)
        other_signer = self.tree.copy("sleepctl", "other-signer")
        sign(other_signer, "other-signer", "com.kvr.vantorel")
        changed = self.tree.copy("sleepctl", "changed")
        # A byte of the ELF identification's padding: covered by the signature, read by nobody,
        # so the changed program still runs and must be refused for its signature alone.
        with open(changed, "r+b") as f:
            f.seek(15)
            byte = f.read(1)
            f.seek(-1, os.SEEK_CUR)
            f.write(bytes([byte[0] ^ 0xFF]))

        resigned = self.tree.copy("sleepctl", "resigned")
        sign(resigned, "signer", "com.kvr.vantorel")

        self.start_daemon()
        # The copies run like the original: one signed the same way is served.
        served = self.sleepctl("hold", "release", program=resigned)
        self.assertEqual(served.stdout.splitlines(), ["hold 1", "release 1"], served.stderr)
        for program in (unsigned, other_identifier, daemon_identifier, other_signer, changed):
            with self.subTest(os.path.basename(program)):
                self.assert_refused(program)
        self.assert_served()

    def test_daemon_without_signature_refuses_everyone(self):
        daemon = self.tree.copy("dozeward", "dozeward")
        codesign("--remove-signature", daemon)
        self.start_daemon(daemon)
        self.assert_refused(None)
        self.assert_refused(None)
        self.assertEqual(self.log_lines().count(NO_SIGNATURE), 1)
        self.assertEqual(self.daemon.poll(), None)

    def test_started_by_socket_activation(self):
        self.start_daemon(activated=True)
        result = self.sleepctl("hold", "release")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines(), ["hold 1", "release 1"])
        # The activated daemon is the one process systemd-socket-activate became.
        with open(f"/proc/{self.daemon.pid}/comm") as f:
            self.assertEqual(f.read().strip(), "dozeward")


class ConnectionEnd(DaemonTest):
    def test_last_holder_disconnecting_restores(self):
        self.start_daemon()
        sleepctl = os.path.join(BIN, "sleepctl")
        leaving = self.start_client(sleepctl, "hold", "wait=0.2")
        staying = self.start_client(sleepctl, "hold", "wait=60")
        leaving.wait(timeout=TIMEOUT)
        self.assertEqual(leaving.returncode, 0)
        self.assert_served()
        self.assertTrue(sleep_disabled())  # the other client still holds
        staying.send_signal(signal.SIGKILL)
        staying.wait(timeout=TIMEOUT)
        wait_until(lambda: not sleep_disabled() and not os.path.exists(MARKER), "the restore")

    def test_bad_frames_end_only_their_connection(self):
        self.start_daemon()
        bystander = subprocess.Popen([os.path.join(BIN, "sleepctl"), "ping", "wait=60", "ping"],
                                     stdout=subprocess.PIPE, text=True)
        self.clients.append(bystander)
        self.assertEqual(bystander.stdout.readline().strip(), "ping 0")
        frames = {
            "garbage": "00000004deadbeef",
            "oversized": "00010000" + "01" * 8,
            "unknown operation": "0000000701000000020007",
            "wrong argument": "0000000b0100000002000002000131",
            "a reply": "00000007020000000201 01".replace(" ", ""),
        }
        for what, frame in frames.items():
            with self.subTest(what):
                result = subprocess.run([os.path.join(BIN, "daemon_raw_client"), frame],
                                        capture_output=True, text=True, timeout=TIMEOUT)
                self.assertEqual(result.stdout.splitlines(), ["hold 1", "closed"], result.stderr)
                # Its hold went with its connection.
                wait_until(lambda: not sleep_disabled() and not os.path.exists(MARKER),
                           "the restore")
                self.assert_served()
        self.assertIsNone(bystander.poll())


def main():
    global BIN, SIGNING
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--signing", required=True)
    options, rest = parser.parse_known_args()
    BIN, SIGNING = os.path.abspath(options.bin), os.path.abspath(options.signing)
    enter_namespace()
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
