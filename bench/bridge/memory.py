"""Memory of the bridge under pressure on its pipes, and what its players feel meanwhile.

    python3 bench/bridge/memory.py BUILD_DIR [--commands 1000000] [--reader-seconds 60]

1. A flood of command lines on standard input, written as fast as the pipe takes them: to an
   unlisted bundle (the input path alone), to a listed player that answers (every command goes
   to it over the bus), and to a listed player that stopped answering (30 s of it: its commands
   are confirmed only as their calls time out). Resident memory of the host sampled every
   100 ms, and how long a good player's title change takes to show in a line meanwhile.
2. A reader that reads one line every 10 s: resident memory, the age of the state each line read
   shows, and how long a pause command takes to reach the player meanwhile.

Nothing here is a test: it prints figures.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "mpv"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import build_tree  # noqa: E402
from harness import Snapshot  # noqa: E402
from lines import LineCollector, read_line  # noqa: E402
from processes import stop, wait_until  # noqa: E402
from session_bus import PrivateBus  # noqa: E402


def rss_kib(pid):
    """VmRSS and VmHWM of `pid` in KiB."""
    values = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(("VmRSS:", "VmHWM:")):
                values[line.split(":")[0]] = int(line.split()[1])
    return values["VmRSS"], values["VmHWM"]


class Sampler:
    """Samples a process's resident memory every 100 ms on a thread until stopped."""

    def __init__(self, pid):
        self.pid, self.samples, self.done = pid, [], threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done.wait(0.1):
            try:
                self.samples.append(rss_kib(self.pid)[0])
            except (OSError, KeyError):
                return

    def stop(self):
        self.done.set()
        self.thread.join(5)
        return self.samples


def start_player(env, name, *options, stdout=subprocess.DEVNULL):
    proc = subprocess.Popen([build_tree.program("mpris-test-player"), "--name", name,
                             "--title", name, "--status", "Playing", *options],
                            stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.DEVNULL,
                            env=env)
    return proc


def flood(bus, target, commands, seconds=None):
    """One flood of `commands` lines at `target`; returns the figures of that run."""
    env = bus.env()
    started = []
    try:
        good = start_player(env, "good")
        started.append(good)
        other = None
        if target != "nobody":
            other = start_player(env, target)
            started.append(other)
        for name in ("good",) + ((target,) if other else ()):
            wait_until(lambda n=name: "org.mpris.MediaPlayer2." + n in bus.names(), 10)
        host = subprocess.Popen([build_tree.program("mediascout-host")],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        started.append(host)
        lines = LineCollector(host.stdout, Snapshot)
        want = {"good"} | ({target} if other else set())
        if not lines.wait(lambda s: want <= set(s.bundles()), 10, start=0):
            raise RuntimeError("the bridge never listed the players")
        if target == "hung":
            other.stdin.write(b"hang\n")
            other.stdin.flush()
        time.sleep(1)
        before = rss_kib(host.pid)[0]
        sampler = Sampler(host.pid)
        text = ("player %s 2\n" % target).encode()
        chunk = text * 10000
        done = threading.Event()

        def write():
            sent = 0
            try:
                while sent < commands and not done.is_set():
                    host.stdin.write(chunk)
                    host.stdin.flush()
                    sent += 10000
            except (BrokenPipeError, ValueError):
                pass
            done.set()

        began = time.monotonic()
        writer = threading.Thread(target=write, daemon=True)
        writer.start()
        delays, change = [], 0
        limit = seconds if seconds else 600
        while not done.is_set() and time.monotonic() - began < limit:
            time.sleep(1.0)
            change += 1
            title = "change %d" % change
            start = lines.count()
            sent = time.monotonic()
            good.stdin.write(("set title %s\n" % title).encode())
            good.stdin.flush()
            seen = lines.wait(lambda s, t=title: (s.player("good") or {}).get("title") == t, 5,
                              start=start)
            delays.append(seen.arrived - sent if seen else float("inf"))
        written = time.monotonic() - began
        done.set()
        samples = sampler.stop()
        peak = rss_kib(host.pid)[1]
        return {"target": target, "seconds": written, "before": before,
                "max": max(samples or [before]), "course": course(samples or [before]),
                "peak": peak, "delays": delays}
    finally:
        for proc in reversed(started):
            stop(proc)


def slow_reader(bus, seconds):
    """A reader that reads one line every 10 s for `seconds`."""
    env = bus.env()
    started = []
    directory = tempfile.mkdtemp(prefix="vt-bench-memory-")
    try:
        cover = os.path.join(directory, "cover.png")
        with open(cover, "wb") as f:
            f.write(os.urandom(1 << 20))
        good = start_player(env, "good", "--art", "file://" + cover,
                            stdout=subprocess.PIPE)
        started.append(good)
        wait_until(lambda: "org.mpris.MediaPlayer2.good" in bus.names(), 10)
        calls = LineCollector(good.stdout)  # the player's "called ..." lines, with their times
        host = subprocess.Popen([build_tree.program("mediascout-host")],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, env=env)
        started.append(host)
        time.sleep(1)
        before = rss_kib(host.pid)[0]
        sampler = Sampler(host.pid)
        began = time.monotonic()
        ages, command_delays, reads = [], [], 0
        stop_titles = threading.Event()

        def titles():  # the title says when it was set: a line read tells its own age
            while not stop_titles.wait(0.25):
                good.stdin.write(("set title %.3f\n" % time.monotonic()).encode())
                good.stdin.flush()

        threading.Thread(target=titles, daemon=True).start()
        next_read = began + 10
        pause = True
        while time.monotonic() - began < seconds:
            if time.monotonic() >= next_read:
                line = read_line(host.stdout, 5.0) or b""
                now = time.monotonic()
                reads += 1
                next_read += 10
                try:
                    title = (Snapshot(now, line).player("good") or {}).get("title")
                    ages.append(now - float(title))
                except (ValueError, TypeError):
                    pass
            time.sleep(1.0)
            word = "Pause" if pause else "Play"
            start = calls.count()
            sent = time.monotonic()
            host.stdin.write(b"player good %d\n" % (1 if pause else 0))
            host.stdin.flush()
            pause = not pause
            hit = calls.wait(lambda ln, w=word: ln.text.strip() == "called " + w, 5, start=start)
            command_delays.append(hit.arrived - sent if hit else float("inf"))
        stop_titles.set()
        samples = sampler.stop()
        return {"seconds": seconds, "before": before, "max": max(samples),
                "course": course(samples), "peak": rss_kib(host.pid)[1], "ages": ages,
                "commands": command_delays, "reads": reads}
    finally:
        for proc in reversed(started):
            stop(proc)
        shutil.rmtree(directory, ignore_errors=True)


def course(samples):
    """Resident memory at a quarter, half, three quarters and the end of the window."""
    return "/".join(str(samples[min(len(samples) - 1, len(samples) * q // 4)])
                    for q in (1, 2, 3, 4))


def ms(values):
    finite = [v for v in values if v != float("inf")]
    if not finite:
        return "none"
    missed = len(values) - len(finite)
    text = "median %.0f ms, max %.0f ms" % (statistics.median(finite) * 1e3, max(finite) * 1e3)
    return text + (", %d missed" % missed if missed else "")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--commands", type=int, default=1000000)
    parser.add_argument("--reader-seconds", type=int, default=60)
    args = parser.parse_args()
    build_tree.use_build(args.build_dir)
    bus = PrivateBus()
    try:
        print("flood of %d command lines (RSS of the host, KiB)" % args.commands)
        for target, seconds in (("nobody", None), ("flood", None), ("hung", 30)):
            r = flood(bus, target, args.commands, seconds)
            print("  %-7s %6.1f s  before %6d  then %s  max %6d  peak(HWM) %6d"
                  "  good player's change to line: %s"
                  % (target, r["seconds"], r["before"], r["course"], r["max"], r["peak"],
                     ms(r["delays"])))
        r = slow_reader(bus, args.reader_seconds)
        print("reader reading one line per 10 s for %d s (%d reads)" % (r["seconds"], r["reads"]))
        print("  RSS before %d KiB, then %s, max %d, peak(HWM) %d"
              % (r["before"], r["course"], r["max"], r["peak"]))
        print("  age of the state in each line read: %s" % ms(r["ages"]))
        print("  pause/play command to the player: %s" % ms(r["commands"]))
    finally:
        bus.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
