"""Processes for the real-player tests and benchmarks of the bridge: mpv with its MPRIS plugin
(driven through mpv's own JSON IPC socket), our scriptable MPRIS test player, and the bridge's
host reading commands and writing snapshot lines, each on a private session bus
(tests/support/session_bus.py, which must be on the import path, as tests/support is). The
programs come from the build that tests/support/build_tree.py names.

Every process is started here and stopped here by its pid; every wait is bounded.
"""
import json
import os
import socket
import subprocess
import time

import build_tree
from lines import Line, LineCollector
from processes import stop, wait_until

MPRIS_PLUGIN = "/usr/lib/mpv-mpris/mpris.so"
MPRIS_PREFIX = "org.mpris.MediaPlayer2."


def end_after_input(proc, grace=2.0):
    """Ends a child that stops at the end of its input: closes its standard input, gives it
    `grace` seconds to end by itself, then stops it by its pid; closes its standard output."""
    if proc.stdin and not proc.stdin.closed:
        try:
            proc.stdin.close()
        except BrokenPipeError:
            pass
    try:
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        pass
    stop(proc, grace)
    proc.stdout.close()


class Mpv:
    """One headless mpv with the MPRIS plugin on the private bus, driven through its IPC socket."""

    def __init__(self, bus, directory, files, name="mpv", extra=()):
        self.socket_path = os.path.join(directory, f"{name}.ipc")
        self.log = open(os.path.join(directory, f"{name}.log"), "w")
        self.proc = subprocess.Popen(
            ["mpv", "--no-config", f"--script={MPRIS_PLUGIN}", "--no-video", "--ao=null",
             "--idle=yes", "--no-terminal", f"--input-ipc-server={self.socket_path}",
             *extra, *files],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT,
            env=bus.env(HOME=directory), cwd=directory)
        self._next_id = 1
        if not wait_until(self._connectable, 5.0, 0.05):
            self.stop()
            raise RuntimeError("mpv did not open its IPC socket")

    def _connectable(self):
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.connect(self.socket_path)
            return True
        except OSError:
            return False

    @property
    def pid(self):
        return self.proc.pid

    @property
    def bus_name(self):
        """The name mpv's MPRIS plugin takes: plain "mpv" for the first instance on the bus."""
        return MPRIS_PREFIX + "mpv"

    def instance_name(self):
        return f"{MPRIS_PREFIX}mpv.instance{self.pid}"

    def command(self, *args, timeout=2.0):
        """Runs one mpv command and returns its reply (a dict with "error" and maybe "data")."""
        request_id = self._next_id
        self._next_id += 1
        payload = json.dumps({"command": list(args), "request_id": request_id}) + "\n"
        with socket.socket(socket.AF_UNIX) as s:
            s.settimeout(timeout)
            s.connect(self.socket_path)
            s.sendall(payload.encode())
            buffer = b""
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline:
                chunk = s.recv(65536)
                if not chunk:
                    break
                buffer += chunk
                while b"\n" in buffer:
                    line, buffer = buffer.split(b"\n", 1)
                    message = json.loads(line)
                    if message.get("request_id") == request_id:
                        return message
        raise TimeoutError(f"mpv gave no reply to {args}")

    def get(self, prop):
        reply = self.command("get_property", prop)
        return reply.get("data") if reply.get("error") == "success" else None

    def set(self, prop, value):
        return self.command("set_property", prop, value)

    def stop(self):
        stop(self.proc, 2.0)
        self.log.close()


class TestPlayer:
    """Our scriptable MPRIS player (tools/mpris-test-player): script lines in, events out."""

    def __init__(self, bus, name, *args):
        self.proc = subprocess.Popen(
            [build_tree.program("mpris-test-player"), "--name", name, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, env=bus.env())
        self.events = LineCollector(self.proc.stdout)

    def wait_event(self, text, timeout=3.0):
        """The line once the player has said `text` (at any time since it started), or None."""
        return self.events.wait(lambda line: line.text.strip() == text, timeout, start=0)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        end_after_input(self.proc)


class Snapshot(Line):
    """One snapshot line: its text, its arrival time and the parsed object (`data`)."""

    def __init__(self, arrived, text):
        super().__init__(arrived, text)
        self.data = json.loads(text)  # a ValueError files the line under LineCollector.bad
        if not isinstance(self.data, dict):
            raise ValueError("a snapshot line is a JSON object")

    def player(self, bundle):
        """The player object listed under `bundle`, or None."""
        for player in self.data.get("players", []):
            if player.get("bundle") == bundle:
                return player
        return None

    def bundles(self):
        return [player.get("bundle") for player in self.data.get("players", [])]


class Bridge:
    """The bridge's host process: commands to its standard input, snapshot lines from its
    output (`lines`, a LineCollector of Snapshot; lines that are not a JSON object in
    `lines.bad`)."""

    def __init__(self, bus, directory):
        self.stderr = open(os.path.join(directory, "bridge.err"), "w")
        self.proc = subprocess.Popen(
            [build_tree.program("mediascout-host")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, env=bus.env())
        self.lines = LineCollector(self.proc.stdout, Snapshot)

    @property
    def pid(self):
        return self.proc.pid

    def count(self):
        return self.lines.count()

    def wait_line(self, predicate, timeout=3.0, start=None):
        """The first line from index `start` on (default: the next line to come) for which
        `predicate(line)` holds, waiting at most `timeout` seconds; None if there is none."""
        return self.lines.wait(predicate, timeout, start)

    def lines_from(self, start):
        return self.lines.lines_from(start)

    def send(self, text):
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def close_input(self, timeout=3.0):
        """Ends standard input; returns the exit status, or None if the host did not end."""
        self.proc.stdin.close()
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        end_after_input(self.proc)
        self.stderr.close()


def cpu_seconds(pid):
    """User plus system CPU time of a live process, from /proc/PID/stat."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])  # utime and stime: fields 14 and 15 of the line
    return ticks / os.sysconf("SC_CLK_TCK")


def on_cpu_seconds(pid):
    """Time all threads of a live process have spent on a CPU, from the scheduler's nanosecond
    counters (/proc/PID/task/TID/schedstat): finer than the clock ticks of utime and stime."""
    total = 0
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total / 1e9
