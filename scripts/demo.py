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

Each step checks that what it shows happened; the demo ends with status 1 and the list of what
did not (a refused client, logind still able to suspend while sleep is held off, no line from
the bridge, ...). Everything started here is stopped here, by pid.
"""
import base64
import os
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path[:0] = [os.path.join(ROOT, "tests", "mpv"), os.path.join(ROOT, "tests", "media"),
                os.path.join(ROOT, "tests", "support")]
import build_tree  # noqa: E402
import harness  # noqa: E402
import make_media  # noqa: E402
import processes  # noqa: E402
import session_bus  # noqa: E402
import system_bus  # noqa: E402

SOCKET = "/run/xpc/com.kvr.vantorel.sleephelper"
STATES = {1: "playing", 2: "paused", 3: "stopped"}
START = time.monotonic()
PROBLEMS = []


def say(text):
    print(f"\n[{time.monotonic() - START:5.1f}s] == {text}", flush=True)


def show(text):
    print(f"[{time.monotonic() - START:5.1f}s]    {text}", flush=True)


def problem(text):
    """Something the demo shows did not happen: said at once, and again at the end."""
    PROBLEMS.append(text)
    show(f"PROBLEM: {text}")


def expect(what, seen, wanted):
    if seen != wanted:
        problem(f"{what}: {seen!r}, expected {wanted!r}")


def sleep_disabled():
    """SleepDisabled as pmset -g reports it ("0" or "1"), None when it reports no such line."""
    for line in run(build_tree.program("pmset"), "-g").splitlines():
        words = line.split()
        if len(words) == 2 and words[0] == "SleepDisabled":
            return words[1]
    return None


def run(*args):
    out = subprocess.run(args, capture_output=True, text=True, timeout=30)
    return (out.stdout + out.stderr).strip()


def start_daemon():
    say("daemon: dozeward waits behind its socket (systemd socket activation)")
    activator = subprocess.Popen(
        ["systemd-socket-activate", "-l", SOCKET, build_tree.program("dozeward")],
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if processes.wait_until(lambda: os.path.exists(SOCKET), 10.0):
        settings = run(build_tree.program("pmset"), "-g") or "(no settings)"
        show(f"socket {SOCKET} is listening; pmset -g: {settings}")
    else:
        problem(f"no socket at {SOCKET} after 10 s")
    return activator


def start_logind(directory):
    say("systemd: a private system bus with the real systemd-logind on it")
    log = open(os.path.join(directory, "logind.log"), "w")
    bus = system_bus.SystemBus(log)
    answer = bus.can_suspend()
    show(f"logind CanSuspend: {answer}")
    expect("logind CanSuspend before any hold", answer, "yes")
    return bus


def show_refused_suspend(bus):
    """Asks logind to suspend; only while sleep is held off, when it must refuse."""
    if bus.call_logind("Suspend", "b", "false") is not None:
        show("logind Suspend: accepted")
        problem("logind accepted to suspend while sleep was held off")
        return
    reason = bus.last_error.removeprefix("Call failed: ")
    show(f"logind Suspend: refused: {reason}")
    # Refused for the sleep setting, logind says the verb is not supported; any other error
    # means it went on to suspend and failed later.
    if "not supported" not in reason:
        problem(f"logind did not refuse to suspend for the sleep setting: {reason}")


def hold_and_release(bus):
    say("daemon: a signed client (sleepctl) holds sleep off for two seconds, then releases it")
    client = subprocess.Popen(
        [build_tree.program("sleepctl"), "hold", "status", "wait=2", "release"],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(1)
    show(f"while held, pmset -g: {run(build_tree.program('pmset'), '-g')}")
    expect("SleepDisabled while held", sleep_disabled(), "1")
    answer = bus.can_suspend()
    show(f"logind CanSuspend: {answer}")
    expect("logind CanSuspend while held", answer, "na")
    show_refused_suspend(bus)
    out, err = client.communicate(timeout=10)
    for line in out.splitlines():
        show(f"sleepctl replied: {line}")
    for line in err.splitlines():
        show(f"sleepctl said: {line}")
    # Served: the hold and the release both answered 1 (the status between them lists the holders).
    lines = out.splitlines()
    if client.returncode != 0 or lines[:1] != ["hold 1"] or lines[-1:] != ["release 1"]:
        problem(f"the daemon did not serve the signed client (sleepctl exit status "
                f"{client.returncode}; a refused client exits with 3)")
    show(f"after release, pmset -g: {run(build_tree.program('pmset'), '-g')}")
    expect("SleepDisabled after the release", sleep_disabled(), "0")
    answer = bus.can_suspend()
    show(f"logind CanSuspend: {answer}")
    expect("logind CanSuspend after the release", answer, "yes")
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
        bridge = harness.Bridge(bus, directory)
        say("bridge: mediascout-host streams one JSON line per change (summarised)")
        deadline = time.monotonic() + 3.5
        index = 0
        while time.monotonic() < deadline:
            line = bridge.wait_line(lambda _: True, timeout=2.0, start=index)
            if line:
                index += 1
                show(summary(line))
        if not index:
            # The first line waits at most half a second for the players there; allow for load.
            line = bridge.wait_line(lambda _: True, timeout=10.0, start=0)
            if line:
                index += 1
                show(summary(line))
            else:
                problem("no line from the bridge")
                ended = bridge.proc.poll()
                if ended is not None:
                    problem(f"mediascout-host ended with status {ended}")
                return  # nothing to send commands to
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
                lambda line: line.player("mpv") and check(line.player("mpv")), 10.0, start)
            if line:
                show(summary(line))
            else:
                problem(f"no line from the bridge showed '{command}' ({label}) within 10 s")
        say("bridge: standard input closed")
        status = bridge.close_input()
        show(f"mediascout-host exit status {status}")
        expect("mediascout-host exit status", status, 0)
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
        problem("dozeward did not exit within 40 s of its client leaving")
        activator.send_signal(signal.SIGTERM)
        activator.wait(5)
        return
    expect("dozeward exit status", status, 0)


def main():
    system_bus.isolate_systemd()
    with tempfile.TemporaryDirectory(prefix="vantorel-demo-") as directory:
        bus = start_logind(directory)
        activator = None
        try:
            activator = start_daemon()
            released_at = hold_and_release(bus)
            bridge_tour(directory)
            wait_idle_exit(activator, released_at)
        finally:
            if activator:
                processes.stop(activator, 2.0)
            bus.stop()
    if not PROBLEMS:
        say("done: everything shown happened")
        return 0
    say(f"FAILED: {len(PROBLEMS)} of the things shown did not happen:")
    for text in PROBLEMS:
        show(f"- {text}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
