"""A half-minute tour of both components, run by scripts/demo.sh inside a private mount
namespace (tests/run-in-namespace.sh), so the daemon's /var/db and /run/xpc are fresh and
private; /run/systemd, /run/dbus and /sys/power are made private too, for a systemd-logind of the
demo's own.

1. The daemon, started on demand by socket activation: a signed client holds sleep off (pmset -g
   shows it, and systemd-logind, on a private system bus, says the machine cannot suspend),
   releases it (logind says it can again), and leaves.
2. The bridge on a private session bus with a real player (mpv): its snapshot lines, summarised,
   and commands sent through it.
3. The daemon's idle exit, some 20 to 30 seconds after its client left.

Everything started here is stopped here, by pid.
"""
import base64
import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BIN = os.environ.get("VT_BIN", os.path.join(ROOT, "build", "bin"))
sys.path[:0] = [os.path.join(ROOT, "tests", "mpv"), os.path.join(ROOT, "tests", "media"),
                os.path.join(ROOT, "tests", "support")]
import harness  # noqa: E402
import make_media  # noqa: E402
import processes  # noqa: E402
import session_bus  # noqa: E402
import system_bus  # noqa: E402

SOCKET = "/run/xpc/com.kvr.vantorel.sleephelper"
STATES = {1: "playing", 2: "paused", 3: "stopped"}
START = time.monotonic()


def say(text):
    print(f"\n[{time.monotonic() - START:5.1f}s] == {text}", flush=True)


def show(text):
    print(f"[{time.monotonic() - START:5.1f}s]    {text}", flush=True)


def run(*args):
    out = subprocess.run(args, capture_output=True, text=True, timeout=30)
    return (out.stdout + out.stderr).strip()


def start_daemon():
    say("daemon: dozeward waits behind its socket (systemd socket activation)")
    activator = subprocess.Popen(
        ["systemd-socket-activate", "-l", SOCKET, os.path.join(BIN, "dozeward")],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    processes.wait_until(lambda: os.path.exists(SOCKET), 5.0)
    settings = run(os.path.join(BIN, "pmset"), "-g") or "(no settings)"
    show(f"socket {SOCKET} is listening; pmset -g: {settings}")
    return activator


def start_logind(directory):
    say("systemd: a private system bus with the real systemd-logind on it")
    log = open(os.path.join(directory, "logind.log"), "w")
    bus = system_bus.SystemBus(log)
    show(f"logind CanSuspend: {bus.can_suspend()}")
    return bus


def show_refused_suspend(bus):
    """Asks logind to suspend; only while sleep is held off, when it must refuse."""
    if bus.call_logind("Suspend", "b", "false") is None:
        show(f"logind Suspend: refused: {bus.last_error.removeprefix('Call failed: ')}")
    else:
        show("logind Suspend: accepted")


def hold_and_release(bus):
    say("daemon: a signed client (sleepctl) holds sleep off for two seconds, then releases it")
    client = subprocess.Popen(
        [os.path.join(BIN, "sleepctl"), "hold", "status", "wait=2", "release"],
        stdout=subprocess.PIPE, text=True)
    time.sleep(1)
    show(f"while held, pmset -g: {run(os.path.join(BIN, 'pmset'), '-g')}")
    show(f"logind CanSuspend: {bus.can_suspend()}")
    show_refused_suspend(bus)
    out, _ = client.communicate(timeout=10)
    for line in out.splitlines():
        show(f"sleepctl replied: {line}")
    show(f"after release, pmset -g: {run(os.path.join(BIN, 'pmset'), '-g')}")
    show(f"logind CanSuspend: {bus.can_suspend()}")
    return time.monotonic()


def position(player):
    """Where a player is now: its position as read at its timestamp, moved on at its rate."""
    since = time.time() - player.get("timestamp", time.time())
    return player.get("elapsed", 0) + since * player.get("rate", 0)


def summary(line):
    active = line.data.get("active") or "-"
    parts = []
    for p in line.data.get("players", []):
        text = (f"{p.get('bundle')}: {STATES.get(p.get('state'), p.get('state'))} "
                f"\"{p.get('title')}\" by {p.get('artist', '?')}, "
                f"{position(p):.1f}/{p.get('duration', 0):.0f}s")
        if "artwork" in p:
            text += f", artwork {len(base64.b64decode(p['artwork']))} bytes"
        parts.append(text)
    return f"active={active} | " + ("; ".join(parts) or "no players")


def bridge_tour(directory):
    say("bridge: a private session bus, mpv playing two tagged tracks with a cover image")
    make_media.make_track(os.path.join(directory, "one.flac"), "Morning Tone", "Ada", "Demo Album")
    make_media.make_track(os.path.join(directory, "two.flac"), "Evening Tone", "Ada", "Demo Album",
                          frequency=330)
    make_media.write_png(os.path.join(directory, "cover.png"), width=64, height=64)
    bus = session_bus.PrivateBus(directory)
    mpv = bridge = None
    try:
        tracks = [os.path.join(directory, f) for f in ("one.flac", "two.flac")]
        mpv = harness.Mpv(bus, directory, tracks)
        bus.wait_name(mpv.bus_name)
        bridge = harness.Bridge(bus, BIN, directory)
        say("bridge: mediascout-host streams one JSON line per change (summarised)")
        deadline = time.monotonic() + 3.5
        index = 0
        while time.monotonic() < deadline:
            line = bridge.wait_line(lambda _: True, timeout=2.0, start=index)
            if line:
                index += 1
                show(summary(line))
        for command, label, check in (
                ("player mpv 1 0", "pause (code 1)", lambda p: p.get("state") == 2),
                ("player mpv 24 20", "seek to 20 s (code 24)", lambda p: position(p) >= 19),
                ("player mpv 0 0", "play (code 0)", lambda p: p.get("state") == 1),
                ("player mpv 4 0", "next track (code 4)",
                 lambda p: p.get("title") == "Evening Tone")):
            say(f"bridge: command '{command}': {label}")
            start = bridge.count()
            bridge.send(command)
            line = bridge.wait_line(
                lambda line: line.player("mpv") and check(line.player("mpv")), 3.0, start)
            show(summary(line) if line else "no line showed the change")
        say("bridge: standard input closed")
        show(f"mediascout-host exit status {bridge.close_input()}")
    finally:
        for proc in (bridge, mpv, bus):
            if proc:
                proc.stop()


def wait_idle_exit(activator, released_at):
    say("daemon: nobody connected any more; waiting for its idle exit")
    try:
        status = activator.wait(timeout=40)
        show(f"dozeward exited with status {status}, {time.monotonic() - released_at:.1f}s "
             "after its client left")
    except subprocess.TimeoutExpired:
        show("dozeward did not exit within 40 s")
        activator.send_signal(signal.SIGTERM)
        activator.wait(5)
        return False
    return status == 0


def main():
    system_bus.isolate_systemd()
    with tempfile.TemporaryDirectory(prefix="vantorel-demo-") as directory:
        bus = start_logind(directory)
        activator = None
        try:
            activator = start_daemon()
            released_at = hold_and_release(bus)
            bridge_tour(directory)
            ok = wait_idle_exit(activator, released_at)
        finally:
            if activator:
                processes.stop(activator, 2.0)
            bus.stop()
    say("done" if ok else "done, with a problem above")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
