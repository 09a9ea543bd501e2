"""Runs the bridge's benchmarks against one build and prints a summary table.

    python3 bench/bridge/run.py BUILD_DIR [--idle-seconds 60] [--rounds 20] [--skip-live]

1. Snapshot line writing, three players without artwork and with 150 KiB of artwork: CPU time per
   line (Google Benchmark) and instructions per line (callgrind, counting only the writing calls),
   for the bridge and for RapidJSON's Writer writing the same line in the same run.
2. Idle cost: the bridge's host and `playerctl --all-players metadata --follow` watch the same two
   playing mpv instances; CPU time (utime + stime) of each over the window. The target compares
   the bridge with a second playerctl that also follows the position (which makes it print the
   position every second), the only thing MPRIS never signals.
3. Event latency: a pause or play sent to mpv through its IPC socket, to the first bridge line
   showing the new state and to `playerctl --player=mpv --follow status` printing it; medians.
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "mpv"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "media"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import build_tree  # noqa: E402
from harness import Bridge, Mpv, cpu_seconds, on_cpu_seconds  # noqa: E402
from lines import LineCollector  # noqa: E402
from processes import stop  # noqa: E402
from session_bus import PrivateBus  # noqa: E402
from make_media import make_track, write_png  # noqa: E402

PLAIN_TARGET = 16000  # instructions for the line without artwork
ART_TARGET = 10.0  # instructions per output byte for the artwork line
IDLE_TARGET = 1.0  # bridge CPU time at most this many times the position-following playerctl's
LATENCY_TARGET = 0.075  # seconds the bridge's median may trail playerctl's


def snapshot_times():
    """CPU nanoseconds per line and line length for each Google Benchmark case."""
    out = subprocess.run([build_tree.program("bridge-snapshot-bench"),
                          "--benchmark_format=json", "--benchmark_min_time=1"],
                         capture_output=True, text=True, check=True, timeout=300)
    result = {}
    for bench in json.loads(out.stdout)["benchmarks"]:
        scale = {"ns": 1, "us": 1e3, "ms": 1e6}[bench["time_unit"]]
        result[bench["name"]] = (bench["cpu_time"] * scale, bench["line_bytes"])
    return result


def snapshot_instructions(writer, case, repeats=20):
    """Instructions of one line (callgrind, collection on only around the writing calls)."""
    with tempfile.TemporaryDirectory(prefix="vt-callgrind-") as tmp:
        out_file = os.path.join(tmp, "callgrind.out")
        run = subprocess.run(
            ["valgrind", "--tool=callgrind", "--collect-atstart=no",
             f"--callgrind-out-file={out_file}",
             build_tree.program("bridge-snapshot-count"), writer, case, str(repeats)],
            capture_output=True, text=True, check=True, timeout=300)
        size = int(run.stdout.split()[0])
        with open(out_file) as f:
            totals = [int(line.split()[1]) for line in f if line.startswith("totals:")]
    return totals[0] / repeats, size


def bridge_state(line, state):
    player = line.player("mpv")
    return player is not None and player.get("state") == state


def live(idle_seconds, rounds):
    directory = tempfile.mkdtemp(prefix="vt-bench-bridge-")
    started = []
    bus = PrivateBus(directory)
    try:
        length = idle_seconds + 60
        make_track(os.path.join(directory, "one.flac"), "Idle One", "Bench", "Bench", length, 440)
        make_track(os.path.join(directory, "two.flac"), "Idle Two", "Bench", "Bench", length, 660)
        # A cover of about 140 KiB beside both tracks, as a real album's might be.
        write_png(os.path.join(directory, "cover.png"), width=220, height=220, noise=True)
        first = Mpv(bus, directory, [os.path.join(directory, "one.flac")], name="first")
        started.append(first)
        if not bus.wait_name("org.mpris.MediaPlayer2.mpv"):
            raise RuntimeError("the first mpv never took its bus name")
        second = Mpv(bus, directory, [os.path.join(directory, "two.flac")], name="second")
        started.append(second)
        if not bus.wait_name(second.instance_name()):
            raise RuntimeError("the second mpv never took its bus name")

        bridge = Bridge(bus, directory)
        started.append(bridge)
        # The reference, and beside it playerctl also keeping the position current (it then
        # prints it every second, computed from the last one it read): for scale only.
        followers = []
        for extra in ([], ["--format", "{{playerName}} {{title}} {{position}}"]):
            follower = subprocess.Popen(
                ["playerctl", "--all-players", "metadata", "--follow", *extra],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=bus.env())
            started.append(follower)
            followers.append(follower)
            LineCollector(follower.stdout)  # keeps its pipe drained
        if not bridge.wait_line(lambda line: line.player("mpv"), 5.0, start=0):
            raise RuntimeError("the bridge never listed mpv")
        time.sleep(2)  # start-up is not idle time

        def sample():
            return [f(pid) for pid in (bridge.pid, followers[0].pid, followers[1].pid)
                    for f in (cpu_seconds, on_cpu_seconds)]

        before, lines_before = sample(), bridge.count()
        time.sleep(idle_seconds)
        after, lines_after = sample(), bridge.count()
        used = [b - a for a, b in zip(before, after)]
        idle = {"bridge": used[0], "bridge_ns": used[1], "playerctl": used[2],
                "playerctl_ns": used[3], "position_ns": used[5], "seconds": idle_seconds,
                "lines": lines_after - lines_before}
        for follower in followers:
            stop(follower)

        # One player from here on, so that the bridge's "mpv" entry is the one being paused.
        second.stop()
        status = subprocess.Popen(["playerctl", "--player=mpv", "--follow", "status"],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                                  env=bus.env())
        started.append(status)
        statuses = LineCollector(status.stdout)
        time.sleep(1)
        samples = {"bridge": [], "playerctl": [], "missed": 0}
        for index in range(2 * rounds):
            pause = index % 2 == 0
            word, state = ("Paused", 2) if pause else ("Playing", 1)
            time.sleep(0.3 + 0.2 * ((index * 7) % 5) / 4)  # spread against the 1.5 s timer
            start_index, status_index = bridge.count(), statuses.count()
            sent = time.monotonic()
            first.set("pause", pause)
            line = bridge.wait_line(lambda ln, s=state: bridge_state(ln, s), 3.0,
                                    start=start_index)
            seen = statuses.wait(lambda ln, w=word: ln.text.strip() == w, 3.0,
                                 start=status_index)
            if line is None or seen is None:
                samples["missed"] += 1
                continue
            samples["bridge"].append(line.arrived - sent)
            samples["playerctl"].append(seen.arrived - sent)
        return idle, samples
    finally:
        for proc in reversed(started):
            if isinstance(proc, subprocess.Popen):
                stop(proc)
            else:
                proc.stop()
        bus.stop()
        shutil.rmtree(directory, ignore_errors=True)


def verdict(ok):
    return "ok" if ok else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--idle-seconds", type=int, default=60)
    parser.add_argument("--rounds", type=int, default=20, help="pauses (and as many plays)")
    parser.add_argument("--skip-live", action="store_true", help="only the snapshot figures")
    args = parser.parse_args()
    build_tree.use_build(args.build_dir)

    rows = []
    times = snapshot_times()
    counts = {(w, c): snapshot_instructions(w, c)
              for w in ("bridge", "rapidjson") for c in ("plain", "artwork")}
    for case, label in (("plain", "3 players, no artwork"), ("artwork", "3 players, 150 KiB art")):
        ours, size = counts[("bridge", case)]
        theirs, their_size = counts[("rapidjson", case)]
        t_ours, _ = times[f"bridgeLine/{case}"]
        t_theirs, _ = times[f"rapidJsonLine/{case}"]
        if case == "plain":
            target = f"<= {PLAIN_TARGET} instr"
            ok = ours <= PLAIN_TARGET
        else:
            target = f"<= {ART_TARGET:g} instr/byte"
            ok = ours / size <= ART_TARGET
        rows.append((f"snapshot line, {label}: instructions",
                     f"{ours:,.0f} ({ours / size:.2f}/byte, {size} B)",
                     f"{theirs:,.0f} ({theirs / their_size:.2f}/byte, {their_size} B)",
                     f"{ours / theirs:.2f}x", target, verdict(ok)))
        rows.append((f"snapshot line, {label}: CPU time", f"{t_ours / 1e3:.2f} us",
                     f"{t_theirs / 1e3:.2f} us", f"{t_ours / t_theirs:.2f}x", "", ""))

    if not args.skip_live:
        idle, samples = live(args.idle_seconds, args.rounds)
        # utime + stime count whole clock ticks (10 ms); the scheduler's own counters are exact.
        reference = idle["position_ns"]
        ratio = idle["bridge_ns"] / reference if reference > 0 else float("inf")
        rows.append((f"idle CPU, 2 mpv playing, {idle['seconds']} s (utime+stime)",
                     f"{idle['bridge']:.2f} s", f"{idle['playerctl']:.2f} s", "", "", ""))
        rows.append((f"idle CPU, 2 mpv playing, {idle['seconds']} s (on-CPU time)",
                     f"{idle['bridge_ns'] * 1e3:.1f} ms, {idle['lines']} lines"
                     f" ({idle['bridge_ns'] * 1e3 / max(idle['lines'], 1):.2f} ms each)",
                     f"{reference * 1e3:.1f} ms (following the position)", f"{ratio:.2f}x",
                     f"<= {IDLE_TARGET:g}x", verdict(ratio <= IDLE_TARGET)))
        rows.append(("  same, against playerctl following the metadata only",
                     f"{idle['bridge_ns'] * 1e3:.1f} ms", f"{idle['playerctl_ns'] * 1e3:.1f} ms",
                     "", "", ""))
        if samples["bridge"]:
            ours = statistics.median(samples["bridge"])
            theirs = statistics.median(samples["playerctl"])
            rows.append((f"pause/play to line, median of {len(samples['bridge'])}"
                         f" ({samples['missed']} missed)",
                         f"{ours * 1e3:.1f} ms", f"{theirs * 1e3:.1f} ms",
                         f"+{(ours - theirs) * 1e3:.1f} ms",
                         f"<= +{LATENCY_TARGET * 1e3:.0f} ms",
                         verdict(ours - theirs <= LATENCY_TARGET and not samples["missed"])))
        else:
            rows.append(("pause/play to line", "no line", "", "", "", "MISSED"))

    header = ("measure", "bridge", "reference", "ratio", "target", "")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
    print("reference: RapidJSON Writer for the snapshot line, playerctl for idle and latency")
    for row in [header] + rows:
        print("  ".join(str(cell).ljust(width) for cell, width in zip(row, widths)).rstrip())
    return 0


if __name__ == "__main__":
    sys.exit(main())
