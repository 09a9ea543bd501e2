"""Processes for the real-player tests and benchmarks of the bridge: mpv with its MPRIS plugin
(driven through mpv's own JSON IPC socket), our scriptable MPRIS test player, and the bridge's
host reading commands and writing snapshot lines, each on a private session bus
(tests/support/session_bus.py, which must be on the import path, as tests/support is).

Every process is started here and stopped here by its pid; every wait is bounded.
"""
import json
import os
import socket
import subprocess
import threading
import time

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

    def __init__(self, bus, bin_dir, name, *args):
        self.proc = subprocess.Popen(
            [os.path.join(bin_dir, "mpris-test-player"), "--name", name, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            text=True, env=bus.env())
        self.events = []
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            with self._cond:
                self.events.append(line.strip())
                self._cond.notify_all()

    def wait_event(self, text, timeout=3.0):
        with self._cond:
            return self._cond.wait_for(lambda: text in self.events, timeout)

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def stop(self):
        end_after_input(self.proc)


class Line:
    """One snapshot line as it arrived: the parsed object, its text and its arrival time."""

    def __init__(self, arrived, text, data):
        self.arrived = arrived
        self.text = text
        self.data = data

    def player(self, bundle):
        """The player object listed under `bundle`, or None."""
        for player in self.data.get("players", []):
            if player.get("bundle") == bundle:
                return player
        return None

    def bundles(self):
        return [player.get("bundle") for player in self.data.get("players", [])]


class Bridge:
    """The bridge's host process: commands to its standard input, snapshot lines from its output."""

    def __init__(self, bus, bin_dir, directory):
        self.stderr = open(os.path.join(directory, "bridge.err"), "w")
        self.proc = subprocess.Popen(
            [os.path.join(bin_dir, "mediascout-host")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, env=bus.env())
        self.lines = []
        self.bad = []  # lines that were not a JSON object
        self._cond = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    @property
    def pid(self):
        return self.proc.pid

    def _read(self):
        for raw in self.proc.stdout:
            arrived = time.monotonic()
            text = raw.decode("utf-8", "replace")
            try:
                data = json.loads(text)
                ok = isinstance(data, dict)
            except ValueError:
                ok = False
            with self._cond:
                if ok:
                    self.lines.append(Line(arrived, text, data))
                else:
                    self.bad.append(text)
                self._cond.notify_all()

    def count(self):
        with self._cond:
            return len(self.lines)

    def wait_line(self, predicate, timeout=3.0, start=None):
        """The first line from index `start` on (default: the next line to come) for which
        `predicate(line)` holds, waiting at most `timeout` seconds; None if there is none."""
        deadline = time.monotonic() + timeout
        with self._cond:
            index = len(self.lines) if start is None else start
            while True:
                while index < len(self.lines):
                    line = self.lines[index]
                    index += 1
                    if predicate(line):
                        return line
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self._cond.wait(remaining)

    def lines_from(self, start):
        with self._cond:
            return list(self.lines[start:])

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
