"""End-to-end tests of the now-playing bridge.

mediascout-host runs with the real now-playing library against MPRIS test players on a private
D-Bus session bus, and against stand-in libraries for the start-up failures. Every process is
started here, stopped by its pid, and every wait is bounded.
"""

import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import build_tree  # noqa: E402
from bus_crowd import BusCrowd  # noqa: E402
from lines import LineCollector, read_line  # noqa: E402
from session_bus import PrivateBus  # noqa: E402

HOST = build_tree.program("mediascout-host")
PLAYER = build_tree.program("mpris-test-player")
BRIDGE = build_tree.private_library("libmediascout.so")
# Stand-ins for the now-playing library (tests/bridge/CMakeLists.txt).
STUB_INCOMPLETE = build_tree.library("stub-incomplete/libmediaremote.so")
STUB_MINIMAL = build_tree.library("stub-minimal/libmediaremote.so")


class Process:
    """A child process whose stdout lines are collected, with their arrival times, by a thread
    (tests/support/lines.py). The waits read on from where the last one stopped and fail the
    test when nothing comes in time."""

    def __init__(self, argv, env=None, stdin=subprocess.PIPE):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
        self.out = LineCollector(self.proc.stdout)
        self.stderr = b""
        threading.Thread(target=self._read_stderr, daemon=True).start()

    def _read_stderr(self):
        self.stderr = self.proc.stderr.read()

    def next_line(self, timeout):
        """The next (time, line) pair; raises when none comes within `timeout` seconds."""
        line = self.out.next(timeout)
        if line is None:
            raise AssertionError("output ended" if self.out.ended else
                                 "no output within %.1f s" % timeout)
        return line.arrived, line.text

    def wait_for(self, predicate, timeout):
        """The first (time, line) whose line satisfies `predicate`, within `timeout` seconds."""
        line = self.out.wait_next(lambda ln: predicate(ln.text), timeout)
        if line is None:
            raise AssertionError("output ended while waiting" if self.out.ended else
                                 "nothing matching within %.1f s" % timeout)
        return line.arrived, line.text

    def drain(self, seconds):
        """Every (time, line) arriving in the next `seconds`."""
        return [(line.arrived, line.text) for line in self.out.drain(seconds)]

    def all_lines(self):
        """Every line so far, read or not."""
        return [line.text for line in self.out.lines_from(0)]

    def send(self, text):
        self.proc.stdin.write(text.encode("utf-8"))
        self.proc.stdin.flush()

    def close_input(self):
        self.proc.stdin.close()

    def wait(self, timeout):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait(timeout=10)
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream:
                try:
                    stream.close()
                except OSError:
                    pass


def snapshot(line):
    return json.loads(line)


def players(line):
    return {p["bundle"]: p for p in snapshot(line)["players"]}


class PrivateBusCase(unittest.TestCase):
    """A private session bus for each test, with helpers to start players and the bridge on it."""

    def setUp(self):
        self.processes = []
        self.bus = PrivateBus()
        self.addCleanup(self._stop_bus, self.bus)
        self.env = self.bus.env()

    def _stop_bus(self, bus):
        for p in reversed(self.processes):
            p.stop()
        bus.stop()

    def start(self, argv):
        p = Process(argv, env=self.env)
        self.processes.append(p)
        return p

    def player(self, name, *options):
        p = self.start([PLAYER, "--name", name, *options])
        p.wait_for(lambda line: line.startswith("owned "), 10)
        return p

    def bridge(self):
        return self.start([HOST])


class BridgeWithPlayersTest(PrivateBusCase):
    """The bridge against test players on a private session bus."""

    def test_first_line_soon_then_one_every_interval(self):
        self.player("steady", "--title", "Still", "--status", "Paused")
        bridge = self.bridge()
        first, line = bridge.next_line(10)
        self.assertGreaterEqual(first - bridge.started, 0.06)
        self.assertLess(first - bridge.started, 1.0)
        self.assertIn("steady", players(line))
        times = [first] + [bridge.next_line(5)[0] for _ in range(2)]
        for earlier, later in zip(times, times[1:]):
            self.assertAlmostEqual(later - earlier, 1.5, delta=0.3)

    def test_players_of_one_application_are_listed_once(self):
        self.player("app.instance1", "--desktop-entry", "org.example.app", "--title", "One",
                    "--status", "Paused")
        self.player("app.instance2", "--desktop-entry", "org.example.app", "--title", "Two",
                    "--status", "Playing")
        # Without a desktop entry a player is known by its bus name less the instance suffix.
        self.player("solo.instance4242", "--title", "Alone/Together", "--status", "Paused")
        bridge = self.bridge()
        _, line = bridge.next_line(10)
        listed = players(line)
        self.assertEqual(set(listed), {"org.example.app", "solo"})
        self.assertEqual(listed["org.example.app"]["title"], "Two")  # the playing one
        self.assertEqual(snapshot(line)["active"], "org.example.app")
        self.assertIn("Alone\\/Together", line)  # slashes are written escaped

    def test_a_player_playing_on_a_crowded_bus_is_listed_from_the_first_line(self):
        crowd = BusCrowd(self.bus.address, 1500)
        self.addCleanup(crowd.close)
        self.player("crowded", "--title", "Found", "--status", "Playing")
        bridge = self.bridge()
        _, line = bridge.next_line(10)
        self.assertEqual(players(line).get("crowded", {}).get("title"), "Found")
        self.assertEqual(snapshot(line)["active"], "crowded")

    def test_commands_reach_the_player_and_the_next_line_shows_them(self):
        player = self.player("cmd", "--title", "Track", "--trackid", "/org/example/track/1",
                             "--length", "300000000", "--status", "Playing")
        bridge = self.bridge()
        bridge.wait_for(lambda line: "cmd" in players(line), 10)
        cases = [
            ("player cmd 2\n", "called PlayPause", lambda p: p["state"] == 2),
            ("player cmd 24 93.5\n", "called SetPosition /org/example/track/1 93500000",
             lambda p: abs(p.get("elapsed", 0) - 93.5) < 1),
            ("player cmd 17 15\n", "called Seek 15000000",
             lambda p: abs(p.get("elapsed", 0) - 108.5) < 1),
        ]
        for command, call, shows in cases:
            with self.subTest(command=command.strip()):
                sent = time.monotonic()
                bridge.send(command)
                _, received = player.wait_for(lambda line: line.startswith("called"), 5)
                self.assertEqual(received.strip(), call)
                when, _ = bridge.wait_for(lambda line: shows(players(line)["cmd"]), 5)
                self.assertLess(when - sent, 0.6)

    def test_command_for_an_unlisted_bundle_sends_nothing(self):
        player = self.player("listed", "--title", "Here", "--status", "Playing")
        self.player("untitled", "--status", "Playing")  # no title: never listed
        bridge = self.bridge()
        bridge.wait_for(lambda line: "listed" in players(line), 10)
        bridge.send("player untitled 2\nplayer nobody 2\nplayer listed\nplayerlisted\n")
        called = [line for _, line in player.drain(1.0) if line.startswith("called")]
        self.assertEqual(called, [])

    def test_player_changes_bring_one_line_before_the_timer(self):
        player = self.player("changing", "--title", "Before", "--status", "Paused")
        bridge = self.bridge()
        bridge.next_line(10)  # the timer's next line is 1.5 s away
        sent = time.monotonic()
        player.send("set title After\nset album Album\nstatus Playing\nset artist Someone\n")
        when, line = bridge.next_line(1.4)
        self.assertLess(when - sent, 0.5)
        self.assertEqual(players(line)["changing"]["title"], "After")
        self.assertEqual(players(line)["changing"]["artist"], "Someone")
        later = [l for t, l in bridge.drain(max(0.0, sent + 1.2 - time.monotonic()))]
        self.assertEqual(later, [], "the burst of changes gave more than one line")

    def test_artwork_is_sent_once_until_it_changes(self):
        art = tempfile.NamedTemporaryFile(suffix=".png", delete=False)
        self.addCleanup(os.unlink, art.name)
        art.write(bytes(range(256)) * 40 + b"\xff\xff\xff")  # "////" in its base64
        art.close()
        player = self.player("art", "--title", "Cover", "--art", "file://" + art.name,
                             "--status", "Playing")
        bridge = self.bridge()
        _, line = bridge.next_line(10)
        with open(art.name, "rb") as f:
            expected = base64.b64encode(f.read()).decode()
        self.assertEqual(players(line)["art"]["artwork"], expected)
        self.assertIn("\\/\\/\\/\\/", line)
        _, line = bridge.next_line(5)
        self.assertNotIn("artwork", players(line)["art"])
        player.send("set title New cover\n")
        _, line = bridge.wait_for(lambda text: players(text)["art"]["title"] == "New cover", 5)
        self.assertEqual(players(line)["art"]["artwork"], expected)
        # The same file rewritten in place, same size: only its bytes changed.
        with open(art.name, "r+b") as f:
            f.write(b"\x00" * 16)
        with open(art.name, "rb") as f:
            rewritten = base64.b64encode(f.read()).decode()
        _, line = bridge.wait_for(lambda text: "artwork" in players(text)["art"], 5)
        self.assertEqual(players(line)["art"]["artwork"], rewritten)

    def test_end_of_input_ends_the_bridge_with_status_zero(self):
        self.player("any", "--title", "T")
        bridge = self.bridge()
        bridge.next_line(10)
        bridge.close_input()
        self.assertEqual(bridge.wait(5), 0)


class Repeater:
    """Sends `text` to a process every `interval` seconds on a thread, until stopped."""

    def __init__(self, process, text, interval):
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(process, text, interval),
                                       daemon=True)
        self.thread.start()

    def _run(self, process, text, interval):
        count = 0
        while not self.stopped.wait(interval):
            count += 1
            try:
                process.send(text.replace("{n}", str(count)))
            except (BrokenPipeError, ValueError):
                return

    def stop(self):
        self.stopped.set()
        self.thread.join(timeout=5)


class HostilePlayersAndInputTest(PrivateBusCase):
    """A misbehaving player or caller costs nothing to a well-behaved player beside it."""

    def good_player_and_bridge(self):
        good = self.player("good", "--title", "Good 0", "--status", "Playing")
        bridge = self.bridge()
        bridge.wait_for(lambda line: "good" in players(line), 10)
        return good, bridge

    def test_a_misbehaving_player_never_delays_a_well_behaved_one(self):
        good, bridge = self.good_player_and_bridge()
        rows = [
            # name, script lines for the hostile player, what it then keeps sending
            ("mute owner re-announcing its status", "hang\n", ("invalidate PlaybackStatus\n", 0.5)),
            ("player sleeping in its replies", "sleep-replies 10000\n", None),
            ("player flooding changes", "", ("set title Flood {n}\n", 0.005)),
            ("player churning on the bus", "", ("vanish\nappear\n", 0.05)),
            # a second bridge starts beside it: its first line does not wait for the slow player
            ("player slow while a bridge starts", "--exec=sleep-replies 1000", None),
        ]
        change = 0
        for name, script, keeps in rows:
            with self.subTest(name):
                at_start = script.startswith("--exec=")
                hostile = self.player("hostile", "--title", "Hostile", "--status", "Playing",
                                      *([script] if at_start else []))
                if at_start:
                    self.first_line_leaves_out_the_slow_player()
                bridge.wait_for(lambda line: "hostile" in players(line), 5)
                hostile.send("" if at_start else script)
                repeater = Repeater(hostile, keeps[0], keeps[1]) if keeps else None
                try:
                    for _ in range(3):
                        time.sleep(0.7)
                        change += 1
                        title = "Good %d" % change
                        sent = time.monotonic()
                        good.send("set title %s\n" % title)
                        when, _ = bridge.wait_for(
                            lambda line: players(line).get("good", {}).get("title") == title, 5)
                        self.assertLess(when - sent, 0.5)
                finally:
                    if repeater:
                        repeater.stop()
                    hostile.stop()
                    self.processes.remove(hostile)
                bridge.wait_for(lambda line: "hostile" not in players(line), 5)

    def first_line_leaves_out_the_slow_player(self):
        late = self.bridge()
        when, line = late.next_line(5)
        self.assertLess(when - late.started, 1.5)  # about 3 s when it waits for the slow one
        self.assertEqual(set(players(line)), {"good"})
        late.wait_for(lambda line: "hostile" in players(line), 10)  # once it has answered
        late.stop()
        self.processes.remove(late)

    def test_a_bad_value_costs_that_value_not_the_player(self):
        # sd-bus refuses the noncharacter U+FFFE and can read no further in that message; the
        # answer is then read whole another way: only the refused value is missing, and a refused
        # title shows as U+FFFD. The test player sends its metadata in key order (album and genre
        # before title) and its root properties with Identity before DesktopEntry.
        bad = "bad \uFFFE text"
        rows = [
            # name, player options, script line once listed, bundle listed, its title then
            ("metadata value after the title", ["--exec", "meta xesam:url s " + bad], None,
             "odd1", "Odd"),
            ("album before the title", ["--exec", "set album " + bad], None, "odd2", "Odd"),
            ("genre list before the title in a change",
             ["--exec", "meta xesam:genre as Rock|" + bad], "set title Changed", "odd3",
             "Changed"),
            ("title when the player appears", ["--exec", "set title " + bad], None,
             "odd4", "\uFFFD"),
            ("title in a change", [], "set title " + bad, "odd5", "\uFFFD"),
            ("identity before the desktop entry",
             ["--desktop-entry", "org.example.odd", "--exec", "set identity " + bad], None,
             "org.example.odd", "Odd"),
        ]
        bridge = self.bridge()
        bridge.next_line(10)
        for number, (name, options, script, bundle, title) in enumerate(rows, 1):
            with self.subTest(name):
                odd = self.player("odd%d" % number, "--title", "Odd", "--status", "Paused",
                                  *options)
                if script:
                    bridge.wait_for(lambda line, b=bundle: b in players(line), 5)
                    odd.send(script + "\n")
                bridge.wait_for(
                    lambda line, b=bundle, t=title: players(line).get(b, {}).get("title") == t, 5)

    def test_oversized_values_are_cut_to_their_bounds(self):
        huge = self.player("huge", "--status", "Paused")
        bridge = self.bridge()
        huge.send("set title %s\nset artist %s\n" % ("x" * (8 << 20), "y" * (8 << 20)))
        _, line = bridge.wait_for(lambda line: "huge" in players(line), 30)
        self.assertEqual(players(line)["huge"]["title"], "x" * 4096)
        self.assertLess(len(line), 12 * 1024)

    def test_command_lines_are_whole_or_nothing(self):
        good, bridge = self.good_player_and_bridge()
        rows = [
            ("junk-prefixed line", "j" * 255 + "player good 1\n"),
            ("overlong line", "player good 1 " + " " * 300 + "\n"),
            ("overlong line led by a NUL", "\0" + " " * 255 + "player good 1\n"),
            ("code beyond 32 bits", "player good 4294967297\n"),
            ("value no double holds", "player good 24 1e999\n"),
        ]
        for name, text in rows:
            with self.subTest(name):
                bridge.send(text)
                called = [l for _, l in good.drain(0.5) if l.startswith("called")]
                self.assertEqual(called, [])
        bridge.send("player good 1\n")
        good.wait_for(lambda line: line == "called Pause\n", 5)

    def test_end_of_input_ends_the_bridge_while_its_output_is_not_read(self):
        art = tempfile.NamedTemporaryFile(suffix=".png", delete=False)
        self.addCleanup(os.unlink, art.name)
        art.write(os.urandom(1 << 20))  # the first line alone fills the pipe many times over
        art.close()
        self.player("art", "--title", "Cover", "--art", "file://" + art.name)
        bridge = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=self.env)
        self.addCleanup(self._stop_popen, bridge)
        time.sleep(1.0)  # the bridge is now blocked writing its first line
        self.assertIsNone(bridge.poll())
        started = time.monotonic()
        bridge.stdin.close()
        self.assertEqual(bridge.wait(timeout=5), 0)
        self.assertLess(time.monotonic() - started, 0.5)  # 0.25 s, and the load of the machine

    def test_output_whose_reader_is_gone_ends_the_bridge(self):
        self.player("any", "--title", "T")
        bridge = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=self.env)
        self.addCleanup(self._stop_popen, bridge)
        self.assertIsNotNone(read_line(bridge.stdout, 10), "no first line")
        bridge.stdout.close()
        # The next line, at most 1.5 s away, cannot be written: status 1, not a signal.
        self.assertEqual(bridge.wait(timeout=5), 1)

    def test_a_reader_that_does_not_read_holds_up_neither_commands_nor_the_newest_state(self):
        directory = tempfile.mkdtemp(prefix="bridge-reader-")
        self.addCleanup(shutil.rmtree, directory)
        first, second = os.path.join(directory, "1.png"), os.path.join(directory, "2.png")
        with open(first, "wb") as f:
            f.write(os.urandom(256 << 10))  # the first line alone fills the pipe
        with open(second, "wb") as f:
            f.write(os.urandom(3000))
        good = self.player("good", "--title", "Early", "--status", "Playing",
                           "--art", "file://" + first)
        bridge = subprocess.Popen([HOST], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=self.env)
        self.addCleanup(self._stop_popen, bridge)
        time.sleep(1.0)  # its output is now stuck on the first line
        for word, call in (("1", "called Pause"), ("0", "called Play")):
            sent = time.monotonic()
            bridge.stdin.write(b"player good " + word.encode() + b"\n")
            bridge.stdin.flush()
            when, _ = good.wait_for(lambda line, c=call: line.strip() == c, 5)
            self.assertLess(when - sent, 0.5)
        # A new cover and title while nobody reads, through several refreshes.
        good.send("set art file://%s\nset title Latest\n" % second)
        time.sleep(4.0)
        with open(second, "rb") as f:
            cover = base64.b64encode(f.read()).decode()
        got_cover = False
        for count in range(1, 6):  # the stuck line, then the newest: never a backlog
            line = (read_line(bridge.stdout, 10) or b"").decode()
            entry = players(line).get("good", {}) if line.endswith("\n") else {}
            got_cover = got_cover or entry.get("artwork") == cover
            if entry.get("title") == "Latest":
                break
        self.assertEqual(entry.get("title"), "Latest")
        self.assertLessEqual(count, 3)
        self.assertTrue(got_cover, "the cover changed while nobody read was never sent")

    def test_a_flood_of_commands_is_performed_whole_while_players_stay_current(self):
        good, bridge = self.good_player_and_bridge()
        flood = self.player("flood", "--title", "Flood", "--status", "Paused")
        bridge.wait_for(lambda line: "flood" in players(line), 5)
        count = 5000
        writer = threading.Thread(target=bridge.send, args=("player flood 2\n" * count,),
                                  daemon=True)
        writer.start()
        sent = time.monotonic()
        good.send("set title During\n")
        when, _ = bridge.wait_for(lambda line: players(line)["good"]["title"] == "During", 5)
        self.assertLess(when - sent, 1.0)
        writer.join(timeout=60)
        deadline = time.monotonic() + 60
        calls = 0
        while calls < count and time.monotonic() < deadline:
            _, line = flood.next_line(deadline - time.monotonic())
            calls += line == "called PlayPause\n"
        self.assertEqual(calls, count)  # nothing dropped
        self.assertEqual([l for _, l in flood.drain(0.5) if l.startswith("called")], [])

    @staticmethod
    def _stop_popen(process):
        if process.poll() is None:
            os.kill(process.pid, signal.SIGKILL)
        process.wait(timeout=10)
        for stream in (process.stdin, process.stdout):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


class CoversTest(PrivateBusCase):
    """Covers in a data: URI and on a web server (a local one, on loopback)."""

    def setUp(self):
        super().setUp()
        directory = tempfile.mkdtemp(prefix="bridge-covers-")
        self.addCleanup(shutil.rmtree, directory)
        self.cover = os.path.join(directory, "cover.png")
        self.write_cover(os.urandom(5000))
        self.server = self.start([sys.executable, os.path.join(os.path.dirname(__file__),
                                                               "cover_server.py"), self.cover])
        _, line = self.server.next_line(10)
        self.base = "http://127.0.0.1:%d" % int(line.split()[1])

    def write_cover(self, data):
        with open(self.cover, "wb") as f:
            f.write(data)
        return base64.b64encode(data).decode()

    def requests(self, path):
        return sum(1 for line in self.server.all_lines() if line == "GET %s\n" % path)

    def test_every_kind_of_cover(self):
        inline = os.urandom(3000)
        data_uri = "data:image/png;base64," + base64.b64encode(inline).decode()
        with open(self.cover, "rb") as f:
            served = base64.b64encode(f.read()).decode()
        rows = [  # player, art URL, artwork expected
            ("inline", data_uri, base64.b64encode(inline).decode()),
            ("web", self.base + "/cover", served),
            ("redirected", self.base + "/to-file", None),
            ("oversized", self.base + "/big", None),
            ("failing", self.base + "/fail", None),
            ("slow", self.base + "/slow", None),
        ]
        started_players = {name: self.player(name, "--title", name, "--status", "Paused",
                                             "--exec", "set art " + url)
                           for name, url, _ in rows}
        bridge = self.bridge()
        started = time.monotonic()
        seen = {}
        times = []
        while time.monotonic() - started < 8.0:  # the slow server's fetch ends within 5 s
            when, line = bridge.next_line(5)
            times.append(when)
            for name, entry in players(line).items():
                seen.setdefault(name, entry)
                if "artwork" in entry:
                    seen[name] = entry
        for name, _, artwork in rows:
            with self.subTest(name):
                self.assertEqual(seen[name].get("artwork"), artwork)
        self.assertRegex(seen["inline"]["artworkID"], "^data:[0-9a-f]{16}$")
        self.assertEqual(seen["web"]["artworkID"], self.base + "/cover")
        # Fetches never hold up the lines, and nothing failed is asked for at every refresh.
        self.assertLess(max(b - a for a, b in zip(times, times[1:])), 2.5)
        self.server.drain(0.5)
        self.assertIn("closed /slow\n", self.server.all_lines())
        for path in ("/cover", "/to-file", "/big", "/fail", "/slow"):
            self.assertEqual(self.requests(path), 1, path)

        # The server puts another picture at the same URL for the next track: sent again.
        changed = self.write_cover(os.urandom(5000))
        started_players["web"].send("set title next\n")
        _, line = bridge.wait_for(lambda text: players(text)["web"]["title"] == "next" and
                                  "artwork" in players(text)["web"], 5)
        self.assertEqual(players(line)["web"]["artwork"], changed)


class BridgeStartUpTest(unittest.TestCase):
    """Start-up against stand-in now-playing libraries, in a copy of the installed layout."""

    def test_library_exports_only_its_entry_point(self):
        nm = subprocess.run(["nm", "-D", "--defined-only", BRIDGE], capture_output=True,
                            text=True, timeout=30, check=True)
        self.assertEqual([line.split()[-1] for line in nm.stdout.splitlines()], ["vant_run"])

    def layout(self, now_playing):
        root = tempfile.mkdtemp(prefix="bridge-startup-")
        self.addCleanup(shutil.rmtree, root)
        libdir = os.path.dirname(BRIDGE)
        # The library directory sits where the host looks for it: the build's own relative path.
        copies = os.path.join(root, "bin", os.path.relpath(libdir, os.path.dirname(HOST)))
        os.makedirs(os.path.join(root, "bin"))
        os.makedirs(copies)
        shutil.copy2(HOST, os.path.join(root, "bin"))
        for name in ("libmediascout.so", "libvt_foundation.so", "libvt_dispatch.so"):
            shutil.copy2(os.path.join(libdir, name), copies)
        if now_playing:
            shutil.copy2(now_playing, os.path.join(copies, "libmediaremote.so"))
        return os.path.join(root, "bin", os.path.basename(HOST))

    def run_host(self, host, seconds):
        env = {"PATH": "/usr/bin:/bin"}
        env.update((k, v) for k, v in os.environ.items() if k.endswith("SAN_OPTIONS"))
        p = Process([host], env=env)
        self.addCleanup(p.stop)
        return p, p.drain(seconds)

    def test_missing_library_or_required_function_exits_1_before_any_output(self):
        for name, library in (("no library", None), ("lacks a function", STUB_INCOMPLETE)):
            with self.subTest(name):
                p, lines = self.run_host(self.layout(library), 0)
                self.assertEqual(p.wait(10), 1)
                self.assertEqual([line for _, line in p.drain(1)], [])
                self.assertEqual(lines, [])

    def test_library_without_optional_functions_still_writes_lines(self):
        p, _ = self.run_host(self.layout(STUB_MINIMAL), 0)
        _, line = p.next_line(10)
        self.assertEqual(line, '{"active":"","players":[]}\n')
        p.close_input()
        self.assertEqual(p.wait(5), 0)


if __name__ == "__main__":
    unittest.main()
