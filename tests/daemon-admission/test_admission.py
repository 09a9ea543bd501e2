#!/usr/bin/python3
"""Process tests of who the sleep daemon serves and what the end of a connection does.

The real dozeward runs against real clients: the signed sleepctl, copies of it that are unsigned,
signed under another identifier, signed by an unrelated signer or changed after signing, a
signed client that sends bad frames, and a table of hostile peers run as an unprivileged user
that try to get code of their own served under the signed client's name. Runs inside
tests/run-in-namespace.sh (tmpfs on /var/db for the marker, /run/systemd/sleep.conf.d for the sleep
setting and /run/xpc for service sockets), so the host is never touched.

Usage: tests/run-staged.sh BUILD tests/run-in-namespace.sh test_admission.py --signing BUILD/signing
       [unittest arguments]
The clients run from the staged copy's bin/ ($VT_BIN, read through tests/support/build_tree.py):
as the unprivileged user runs some of them and the daemon admits code only from places that root
alone can change, the tree is staged by tests/run-staged.sh wherever it lives.
"""
import argparse
import glob
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import build_tree  # noqa: E402
from daemon import DROPIN, MARKER, SOCKET, Daemon  # noqa: E402
from lines import read_answer  # noqa: E402
from processes import stop, wait_until  # noqa: E402

SERVICE = os.path.basename(SOCKET)
NO_SIGNATURE = "SleepHelper: no usable code signature, refusing all clients"
TIMEOUT = 20

BIN = SIGNING = None


def wait_for(condition, what):
    if not wait_until(condition, TIMEOUT, 0.02):
        raise AssertionError("timed out waiting for " + what)


def sleep_disabled():
    result = subprocess.run([os.path.join(BIN, "pmset"), "-g"], capture_output=True, text=True,
                            timeout=TIMEOUT)
    for line in result.stdout.splitlines():
        words = line.split()
        if len(words) == 2 and words[0].lower() == "sleepdisabled":
            return words[1] == "1"
    return False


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


def sign(path, signer, identifier, runtime=True):
    base = os.path.join(SIGNING, signer)
    options = ["--options", "runtime"] if runtime else []
    codesign("--sign", base + ".pem", "--key", base + ".key", "--chain", base + "-chain.pem",
             "--identifier", identifier, *options, path)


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
            stop(client, TIMEOUT)
            client.stdout.close()
        if self.daemon:
            stop(self.daemon.proc, TIMEOUT)
            self.daemon.stop()
        self.tree.remove()

    def start_daemon(self, path=None, activated=False):
        self.daemon = Daemon(path or os.path.join(BIN, "dozeward"), activated=activated)
        wait_for(lambda: os.path.exists(SOCKET), "the service socket")

    def log_lines(self):
        return self.daemon.log_lines()

    def sleepctl(self, *steps, program=None):
        return subprocess.run([program or os.path.join(BIN, "sleepctl"), *steps],
                              capture_output=True, text=True, timeout=TIMEOUT)

    def start_client(self, *command):
        """A client that keeps running; returns it once its first line (the hold) is out."""
        client = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        self.clients.append(client)
        self.assertEqual(read_answer(client.stdout), "hold 1")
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
        lines = result.stdout.splitlines()
        self.assertRegex(lines.pop(3), r"^holder \d+ root \S+ " + os.path.join(BIN, "sleepctl"))
        self.assertEqual(lines, ["hold 1", "status 1 1", "holders 1", "ping 1", "release 1",
                                 "status 0 1", "holders 0"])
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

        # Signed like the original but without the hardened runtime: a debugger of its user could
        # take it over once admitted.
        not_hardened = self.tree.copy("sleepctl", "not-hardened")
        sign(not_hardened, "signer", "com.kvr.vantorel", runtime=False)
        # Readable by everyone: its user could open its memory at its exec, before it protects
        # itself.
        readable = self.tree.copy("sleepctl", "readable")
        os.chmod(readable, 0o755)

        resigned = self.tree.copy("sleepctl", "resigned")
        sign(resigned, "signer", "com.kvr.vantorel")
        self.assertEqual(os.stat(resigned).st_mode & 0o777, 0o711)

        self.start_daemon()
        # The copies run like the original: one signed the same way is served.
        served = self.sleepctl("hold", "release", program=resigned)
        self.assertEqual(served.stdout.splitlines(), ["hold 1", "release 1"], served.stderr)
        for program in (unsigned, other_identifier, daemon_identifier, other_signer, changed,
                        not_hardened, readable):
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
        self.assertEqual(self.daemon.proc.poll(), None)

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
        wait_for(lambda: not sleep_disabled() and not os.path.exists(MARKER), "the restore")

    def test_bad_frames_end_only_their_connection(self):
        self.start_daemon()
        bystander = subprocess.Popen([os.path.join(BIN, "sleepctl"), "ping", "wait=60", "ping"],
                                     stdout=subprocess.PIPE, text=True)
        self.clients.append(bystander)
        self.assertEqual(read_answer(bystander.stdout), "ping 0")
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
                wait_for(lambda: not sleep_disabled() and not os.path.exists(MARKER),
                         "the restore")
                self.assert_served()
        self.assertIsNone(bystander.poll())


NOBODY = pwd.getpwnam("nobody")
REFUSAL = "xpc: " + SERVICE + ": refused a connection"


def as_nobody(command, **options):
    """The command line that runs `command` as the unprivileged user."""
    return ["setpriv", "--reuid", str(NOBODY.pw_uid), "--regid", str(NOBODY.pw_gid),
            "--clear-groups", "--", *command]


CLIENT_LIBRARY = "libvantorel-sleephold.so.1"


def libraries(program, env=None):
    """What the dynamic loader resolves for `program` (ldd's listing)."""
    return subprocess.run(["ldd", os.path.join(BIN, program)], capture_output=True, text=True,
                          env=env, timeout=TIMEOUT).stdout


def library_dir(program, library):
    """Where `program` finds `library`, as the dynamic loader resolves it."""
    out = libraries(program)
    for line in out.splitlines():
        words = line.split()
        if words and words[0] == library and len(words) >= 3:
            return os.path.dirname(words[2])
    raise AssertionError(f"{program} does not load {library}:\n" + out)


def shared_sanitizer_runtime(program):
    """Whether `program` is a sanitizer build with the runtime as a shared library (g++'s; clang
    links it into the program): such a client refuses to start with a library loaded ahead of its
    sanitizer runtime, so a preloading attack ends before it connects."""
    out = libraries(program)
    return "libasan" in out or "libtsan" in out


class Hostile(DaemonTest):
    """Hostile peers of an unprivileged user. Each is checked by what the daemon does: nothing of
    the peer acts (no hold, no marker), and a legitimate client is still served."""

    def setUp(self):
        super().setUp()
        # The attacker's own directory, with the trojan library and copies of the client's
        # libraries in it.
        self.home = os.path.join(self.tree.root, "home")
        # The libraries sit where the programs' run path says, relative to their own
        # directory; the user's copies sit at the same places relative to home/bin: sleepctl's
        # client library, and the project's private libraries the hostile client links.

        def user_copy_dir(found):
            return os.path.normpath(os.path.join(self.home, "bin", os.path.relpath(found, BIN)))

        client = library_dir("sleepctl", CLIENT_LIBRARY)
        private = library_dir("daemon_hostile", "libvt_xpc.so")
        self.user_lib = user_copy_dir(client)
        os.makedirs(self.user_lib)
        os.makedirs(user_copy_dir(private), exist_ok=True)
        os.makedirs(os.path.join(self.home, "bin"))
        trojans = glob.glob(os.path.join(os.path.dirname(BIN), "lib", "**", "libdaemon_trojan.so"),
                            recursive=True)
        shutil.copy(max(trojans, key=os.path.getmtime), self.home)
        shutil.copy(os.path.join(client, CLIENT_LIBRARY), self.user_lib)
        for library in glob.glob(os.path.join(private, "libvt_*.so")):
            shutil.copy(library, user_copy_dir(private))
        os.chmod(self.tree.root, 0o755)
        for top, dirs, files in os.walk(self.home):
            for name in [top, *[os.path.join(top, f) for f in dirs + files]]:
                os.chown(name, NOBODY.pw_uid, NOBODY.pw_gid)
        self.trojan = os.path.join(self.home, "libdaemon_trojan.so")
        self.trace = os.path.join(self.home, "loaded")

    def tearDown(self):
        # VT_SHOW_REFUSALS=1 shows what the daemon logged about each attack.
        if os.environ.get("VT_SHOW_REFUSALS") and self.daemon:
            print("".join(f"\n  {line}" for line in self.log_lines() if REFUSAL in line))
        super().tearDown()

    def run_as_nobody(self, *command, env=None):
        full = dict(os.environ, VT_TROJAN_TRACE=self.trace, **(env or {}))
        return subprocess.run(as_nobody(command), capture_output=True, text=True,
                              timeout=TIMEOUT, env=full)

    def assert_nothing_acted(self):
        time.sleep(0.3)  # let a hold that did get through reach the setting
        self.assertFalse(sleep_disabled())
        self.assertFalse(os.path.exists(MARKER))
        self.assert_served()

    def own_copy(self, program, name):
        path = os.path.join(self.home, "bin", name)
        shutil.copy2(os.path.join(BIN, program), path)
        os.chown(path, NOBODY.pw_uid, NOBODY.pw_gid)
        return path

    def huge_signed_looking_file(self):
        """A copy of sleepctl grown to 8 GB of holes, ending in sleepctl's own signature."""
        with open(os.path.join(BIN, "sleepctl"), "rb") as f:
            data = f.read()
        blob_size = int.from_bytes(data[-16:-8], "little")
        path = self.own_copy("sleepctl", "huge")
        with open(path, "r+b") as f:
            f.truncate(8 << 30)
            f.seek(0, os.SEEK_END)
            f.write(data[-16 - blob_size:])
        return path

    def test_code_of_its_own_in_the_signed_client_is_refused(self):
        sleepctl = os.path.join(BIN, "sleepctl")
        hostile = os.path.join(BIN, "daemon_hostile")
        copy = self.own_copy("sleepctl", "sleepctl")
        user_lib = self.user_lib
        cases = [
            ("library preloaded", [sleepctl, "hold"], {"LD_PRELOAD": self.trojan}, True),
            ("audit library", [sleepctl, "hold"], {"LD_AUDIT": self.trojan}, True),
            ("libraries from the user's directory", [sleepctl, "hold"],
             {"LD_LIBRARY_PATH": user_lib}, False),
            ("a traced client", [hostile, "trace", sleepctl, "hold"], {}, False),
            ("a runtime-signed client left dumpable",
             [os.path.join(BIN, "daemon_raw_client"), "dumpable"], {}, False),
            ("a copy in the user's directory with a trojan library", [copy, "hold"],
             {"LD_PRELOAD": self.trojan}, True),
        ]
        # The client's run path gives way to the user's library path.
        loaded = libraries("sleepctl", env=dict(os.environ, LD_LIBRARY_PATH=user_lib))
        self.assertIn(user_lib, loaded)
        # Such a client ends the attack before it connects (see shared_sanitizer_runtime()).
        started_attacks = not shared_sanitizer_runtime("sleepctl")
        self.start_daemon()
        for what, command, env, traced in cases:
            with self.subTest(what):
                if os.path.exists(self.trace):
                    os.unlink(self.trace)
                result = self.run_as_nobody(*command, env=env)
                self.assertNotIn("hold 1", result.stdout, result.stderr)
                self.assertNotEqual(result.returncode, 0)
                if traced and started_attacks:
                    self.assertTrue(os.path.exists(self.trace), "the trojan was not even loaded")
                self.assert_nothing_acted()
        self.assertTrue(any(REFUSAL in line for line in self.log_lines()))

    def test_a_client_in_another_user_namespace_is_refused(self):
        # An unsigned program could name the signed client as its executable there
        # (PR_SET_MM_MAP); the daemon refuses every peer outside its own user namespace.
        probe = self.run_as_nobody("unshare", "--user", "--map-root-user", "true")
        if probe.returncode != 0:
            self.skipTest("unprivileged user namespaces are unavailable")
        self.start_daemon()
        result = self.run_as_nobody("unshare", "--user", "--map-root-user",
                                    os.path.join(BIN, "sleepctl"), "hold")
        self.assertEqual(result.returncode, 3, result.stderr)
        self.assert_nothing_acted()

    def test_no_one_reaches_into_an_admitted_client(self):
        self.start_daemon()
        client = subprocess.Popen(as_nobody([os.path.join(BIN, "sleepctl"), "hold", "wait=30"]),
                                  stdout=subprocess.PIPE, text=True)
        self.clients.append(client)
        self.assertEqual(read_answer(client.stdout), "hold 1")
        result = self.run_as_nobody(os.path.join(BIN, "daemon_hostile"), "attach",
                                    str(client.pid))
        self.assertEqual(result.stdout.strip(), "attach refused, memory refused")
        self.assertEqual(result.returncode, 0)

    def test_bytes_queued_before_an_exec_never_act(self):
        self.start_daemon(activated=True)
        os.chmod(SOCKET, 0o666)  # as the socket unit makes it
        result = self.run_as_nobody(os.path.join(BIN, "daemon_hostile"), "exec-after-connect",
                                    os.path.join(BIN, "sleepctl"), "status")
        self.assertEqual(result.stdout.splitlines(), ["status 0 1", "holders 0"], result.stderr)
        self.assert_nothing_acted()

    def test_a_file_rewritten_under_a_pending_check_is_refused(self):
        self.start_daemon()
        own = self.own_copy("daemon_hostile", "hostile")
        result = self.run_as_nobody(own, "rewrite-after-connect", own,
                                    os.path.join(BIN, "sleepctl"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_nothing_acted()

    # The routes found against admission, each as the attack reproduces it: what the attacker
    # sees, and why the daemon refused (None: the attack ends before the daemon is involved).
    # None of them may get a hold served.
    def test_each_route_found_against_admission_is_closed(self):
        routes = [
            # On a loaded machine the pid may come back only after the greeting's time is up.
            ("a process that got the admitted pid back", self.pid_reuse, ("refused", "no reuse"),
             ("bytes written by another process than the one admitted",
              "did not answer the handshake")),
            ("a library trusted by its name, not its file", self.library_under_a_trusted_name,
             ("refused", "did not start"), "code from an untrusted file"),
            ("memory opened at the exec stop, before the client protects itself",
             self.memory_at_exec, ("memory refused",), None),
            ("an admitted client that execs other code", self.exec_after_admission,
             ("refused",), "changed its image"),
        ]
        for what, attack, expected, reason in routes:
            with self.subTest(what):
                # Started by its first connection, as under the socket unit: a peer that execs
                # right after connecting is checked as the program it became.
                self.start_daemon(activated=True)
                os.chmod(SOCKET, 0o666)  # as the socket unit makes it
                seen = attack()
                if seen == "no reuse":
                    print(f"\n  {what}: the pid did not come back in time, nothing shown")
                self.assertIn(seen, expected)
                self.assert_nothing_acted()
                if reason and seen not in ("no reuse", "did not start"):
                    reasons = reason if isinstance(reason, tuple) else (reason,)
                    # The peer can see its connection end before the daemon's line is out.
                    self.assertTrue(
                        wait_until(lambda: any(REFUSAL in line and any(r in line for r in reasons)
                                               for line in self.log_lines()), 5, 0.05),
                        self.log_lines())
                stop(self.daemon.proc, TIMEOUT)
                self.daemon.stop()
                self.daemon = None

    def library_under_a_trusted_name(self):
        """The user's library bind-mounted over a root-owned library's path in a user and mount
        namespace of its own, preloaded into the stock client through that namespace's root."""
        if self.run_as_nobody("unshare", "--user", "--map-root-user", "true").returncode != 0:
            self.skipTest("unprivileged user namespaces are unavailable")
        victim = os.path.realpath("/lib/x86_64-linux-gnu/libz.so.1")
        holder = subprocess.Popen(as_nobody(
            ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
             'mount --bind "$0" "$1" && echo ready && exec sleep 60', self.trojan, victim]),
            stdout=subprocess.PIPE, text=True)
        self.clients.append(holder)
        self.assertEqual(read_answer(holder.stdout), "ready")
        sleep_pid = holder.pid  # the shell exec'd sleep: same process, still in the namespace
        preloaded = f"/proc/{sleep_pid}/root{victim}"
        result = self.run_as_nobody(os.path.join(BIN, "sleepctl"), "hold",
                                    env={"LD_PRELOAD": preloaded})
        if shared_sanitizer_runtime("sleepctl"):  # the attack ends before the client connects
            stop(holder, TIMEOUT)
            return "held" if "hold 1" in result.stdout else "did not start"
        self.assertTrue(os.path.exists(self.trace), "the trojan was not even loaded")
        stop(holder, TIMEOUT)
        return "held" if "hold 1" in result.stdout else "refused"

    def pid_reuse(self):
        result_file = os.path.join(self.home, "reuse")
        os.chown(self.home, NOBODY.pw_uid, NOBODY.pw_gid)
        client = subprocess.Popen(as_nobody([os.path.join(BIN, "daemon_hostile"), "pid-reuse",
                                             result_file, os.path.join(BIN, "sleepctl"),
                                             "wait=1"]),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        client.wait(timeout=TIMEOUT)  # reaped here, so that its pid can come back
        if not wait_until(lambda: os.path.exists(result_file) and os.path.getsize(result_file),
                          60, 0.05):
            raise AssertionError("the keeper gave no verdict")
        with open(result_file) as f:
            return f.read().strip()

    def memory_at_exec(self):
        result = self.run_as_nobody(os.path.join(BIN, "daemon_hostile"), "memory-at-exec",
                                    os.path.join(BIN, "sleepctl"), "status")
        return result.stdout.splitlines()[0] if result.stdout else result.stderr

    def exec_after_admission(self):
        result = self.run_as_nobody(os.path.join(BIN, "daemon_raw_client"), "exec-after-admission",
                                    os.path.join(BIN, "daemon_hostile"), "speak-on", "3")
        return result.stdout.strip() or result.stderr

    def test_one_users_many_mappings_delay_no_one(self):
        """Connections of one user whose client carries tens of thousands of code mappings: each
        check stops early, and the checks of others take their turn between them."""
        if shared_sanitizer_runtime("daemon_raw_client"):
            self.skipTest("a sanitized client does not start with the mappings' library preloaded")
        self.start_daemon()
        flood = [subprocess.Popen(as_nobody([os.path.join(BIN, "daemon_raw_client"),
                                             "connections", "40"]),
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  env=dict(os.environ, LD_PRELOAD=self.trojan,
                                           VT_TROJAN_MAPPINGS="20000"))
                 for _ in range(6)]
        self.clients.extend(flood)
        wait_for(lambda: any("too many mappings" in line for line in self.log_lines()),
                 "the flood")
        start = time.monotonic()
        self.assert_served()
        elapsed = time.monotonic() - start
        print(f"\n  served in {elapsed * 1000:.0f} ms during the flood")
        # Read in full, each of these checks took about a quarter of a second, and the flood's
        # six came first, again and again.
        self.assertLess(elapsed, 2)
        for peer in flood:
            peer.stdin.close()
            self.assertEqual(read_answer(peer.stdout), "connected 0")

    def test_huge_signed_looking_files_hold_up_no_one(self):
        huge = self.huge_signed_looking_file()
        self.start_daemon()
        peers = [subprocess.Popen(as_nobody([huge, "hold"]), stdout=subprocess.PIPE, text=True)
                 for _ in range(6)]
        self.clients.extend(peers)
        start = time.monotonic()
        self.assert_served()
        self.assertLess(time.monotonic() - start, 5)
        for peer in peers:
            self.assertEqual(peer.wait(timeout=TIMEOUT), 3)
        self.assert_nothing_acted()

    def test_one_user_cannot_take_every_connection(self):
        self.start_daemon()
        flood = subprocess.Popen(as_nobody([os.path.join(BIN, "daemon_raw_client"), "connections",
                                            "300"]),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.clients.append(flood)
        self.assertEqual(read_answer(flood.stdout), "connected 256")
        start = time.monotonic()
        self.assert_served()
        self.assertLess(time.monotonic() - start, 5)
        self.assertTrue(any("too many connections" in line for line in self.log_lines()))
        flood.stdin.close()


def main():
    global BIN, SIGNING
    parser = argparse.ArgumentParser()
    parser.add_argument("--signing", required=True)
    options, rest = parser.parse_known_args()
    if not os.environ.get("VT_BIN"):
        parser.error("run it through tests/run-staged.sh, which stages the programs (VT_BIN)")
    BIN, SIGNING = build_tree.BIN, os.path.abspath(options.signing)
    unittest.main(argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()
