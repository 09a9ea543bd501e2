"""The daemon's benchmarks; run through run.sh, inside a private mount namespace.

Prints one table: each figure, what it is compared with, the ratio and the target.
"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "support"))
import build_tree  # noqa: E402
from daemon import SOCKET  # noqa: E402
from lines import read_answer  # noqa: E402
from processes import stop, wait_until  # noqa: E402

build_tree.use_build(sys.argv[1])
PINGS = 20000
HOLDS = 2000
STARTS = 15
SESSIONS = 200


def bench(*args, **kwargs):
    out = subprocess.run([build_tree.program("daemon-bench"), *args], capture_output=True,
                         text=True, check=True, timeout=120, **kwargs).stdout
    return {k: float(v) for k, v in (line.split() for line in out.splitlines())}


def wait_for(path, timeout=5.0):
    if not wait_until(lambda: os.path.exists(path), timeout, 0.001):
        raise RuntimeError(f"{path} did not appear")


def memory(pid):
    """KiB from smaps_rollup: Rss, Private_Dirty, Private_Clean + Private_Dirty, Anonymous.

    Private_Clean is mostly library text that no other process happens to map (libcrypto's,
    above all), so the private figure that counts is the dirty one."""
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1])
    return {"rss": fields["Rss"], "dirty": fields["Private_Dirty"],
            "private": fields["Private_Clean"] + fields["Private_Dirty"],
            "anon": fields["Anonymous"]}


def stop_daemon(proc):
    stop(proc, 10)
    if os.path.exists(SOCKET):
        os.unlink(SOCKET)


def daemon_by_hand():
    proc = subprocess.Popen([build_tree.program("dozeward")], stderr=subprocess.DEVNULL)
    wait_for(SOCKET)
    return proc


def memory_and_ping():
    daemon = daemon_by_hand()
    try:
        time.sleep(1.0)
        idle = memory(daemon.pid)
        holder = subprocess.Popen([build_tree.program("daemon-bench"), "sessions", str(SESSIONS)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if read_answer(holder.stdout) != "ready":
            raise RuntimeError("sessions were not admitted")
        time.sleep(0.5)
        busy = memory(daemon.pid)
        holder.stdin.close()
        holder.wait(10)
        ping = bench("ping", str(PINGS))
        plain = bench("pingpong", str(PINGS))
        relay = bench("relay", str(PINGS))
        holds = bench("holds", str(HOLDS))
        holds.update(bench("store", str(HOLDS)))
        return idle, busy, ping, plain, relay, holds
    finally:
        stop_daemon(daemon)


def activated_first_reply():
    """Connect to first answer when the connection itself makes systemd-socket-activate start
    the daemon (µs, one sample per start)."""
    samples = []
    for _ in range(STARTS):
        activator = subprocess.Popen(["systemd-socket-activate", "-l", SOCKET,
                                      build_tree.program("dozeward")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for(SOCKET)
            time.sleep(0.05)  # the activator is waiting for a connection by now
            samples.append(bench("first-reply")["first_reply_us"])
        finally:
            stop_daemon(activator)  # after the exec it is the daemon itself
    return samples


def start_to_exit(name, *args, after=None):
    """µs from spawning the build's bin/NAME with ARGS (standard output discarded) to its exit, once
    per start; `after` runs after each start, outside the timing."""
    program = build_tree.program(name)
    quiet = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    samples = []
    for _ in range(STARTS):
        start = time.monotonic()
        pid = os.posix_spawn(program, [program, *args], {}, file_actions=quiet)
        _, status = os.waitpid(pid, 0)
        samples.append((time.monotonic() - start) * 1e6)
        if status != 0:
            raise RuntimeError(f"{name} failed")
        if after:
            after()
    return samples


def trivial_starts():
    """Start to exit of a trivial program that connects to a socket and exits (µs)."""
    directory = tempfile.mkdtemp()
    path = os.path.join(directory, "listen")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(64)
    try:
        return start_to_exit("connect-exit", path, after=lambda: listener.accept()[0].close())
    finally:
        listener.close()
        os.unlink(path)
        os.rmdir(directory)


def reference_starts():
    """Start to exit of the reference program (links libcrypto, hashes the daemon's file), µs:
    the part of the daemon's start that no daemon built on libcrypto can avoid."""
    return start_to_exit("reference", build_tree.program("dozeward"))


def reference_memory():
    """The reference program's memory once it idles, like the daemon's (KiB)."""
    proc = subprocess.Popen([build_tree.program("reference"), build_tree.program("dozeward"),
                             "--stay"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        read_answer(proc.stdout)
        time.sleep(1.0)
        return memory(proc.pid)
    finally:
        proc.stdin.close()
        proc.wait(10)


def row(name, value, unit, base=None, base_name="", target=""):
    ratio = f"{value / base:.2f}x" if base else ""
    base_text = f"{base:.1f} {unit} {base_name}" if base else ""
    print(f"{name:<38} {value:>10.1f} {unit:<4} {base_text:<34} {ratio:>7}  {target}")


def main():
    os.makedirs("/var/db", exist_ok=True)
    idle, busy, ping, plain, relay, holds = memory_and_ping()
    activated = statistics.median(activated_first_reply())
    trivial = statistics.median(trivial_starts())
    reference = statistics.median(reference_starts())
    reference_idle = reference_memory()
    per_session = (busy["dirty"] - idle["dirty"]) * 1024 / SESSIONS
    per_session_anon = (busy["anon"] - idle["anon"]) * 1024 / SESSIONS

    print(f"{'figure':<38} {'value':>10} {'':<4} {'against':<34} {'ratio':>7}  target")
    row("ping through daemon, median", ping["daemon_ping_median_us"], "us",
        plain["socket_pingpong_median_us"], "socket ping-pong", "<= 1.5x")
    row("ping through daemon, p99", ping["daemon_ping_p99_us"], "us",
        plain["socket_pingpong_p99_us"], "socket ping-pong", "<= 2x")
    row("  floor: one hand-off, median", relay["socket_relay_median_us"], "us",
        plain["socket_pingpong_median_us"], "socket ping-pong")
    row("  floor: one hand-off, p99", relay["socket_relay_p99_us"], "us",
        plain["socket_pingpong_p99_us"], "socket ping-pong")
    row("hold (sleep setting on), median", holds["daemon_hold_median_us"], "us",
        ping["daemon_ping_median_us"], "ping through daemon", "(store cost)")
    row("hold, p99", holds["daemon_hold_p99_us"], "us", ping["daemon_ping_p99_us"],
        "ping through daemon")
    row("  floor: store alone, on, median", holds["store_on_median_us"], "us")
    row("release (setting off), median", holds["daemon_release_median_us"], "us",
        ping["daemon_ping_median_us"], "ping through daemon", "(store cost)")
    row("release, p99", holds["daemon_release_p99_us"], "us", ping["daemon_ping_p99_us"],
        "ping through daemon")
    row("  floor: store alone, off, median", holds["store_off_median_us"], "us")
    row("connect to first reply, activated", activated, "us", trivial,
        "trivial connect-and-exit", "<= 3x")
    row("  reference: start to exit", reference, "us", trivial, "trivial connect-and-exit")
    row("idle daemon, private dirty", idle["dirty"], "KiB", target="< 1024 KiB")
    row("idle daemon, anonymous resident", idle["anon"], "KiB", target="< 1024 KiB")
    row("  reference: anonymous resident", reference_idle["anon"], "KiB")
    row("idle daemon, whole RSS", idle["rss"], "KiB", target="< 6144 KiB")
    row("  reference: whole RSS", reference_idle["rss"], "KiB")
    row("idle daemon, private clean + dirty", idle["private"], "KiB", target="(for reference)")
    row(f"private dirty per session ({SESSIONS})", per_session, "B", target="< 4096 B")
    row(f"anonymous per session ({SESSIONS})", per_session_anon, "B", target="< 4096 B")
    print(f"(pings: {PINGS} each after 1000 warm-up; holds: {HOLDS} hold/release pairs after 20 "
          f"warm-up, /var/db and the drop-in directory on tmpfs; starts: median of {STARTS}; "
          f"memory from "
          f"/proc/PID/smaps_rollup, idle = 1 s after start with no client; reference = a program "
          f"that only links Asio and libcrypto and hashes the daemon's file)")


if __name__ == "__main__":
    main()
