"""The bridge against a real player nobody here wrote: Debian's mpv with its MPRIS plugin.

Each test starts a private session bus, headless mpv instances (no audio device, no video) playing
tagged FLAC tones with a cover.png beside them, and the bridge's host; it reads the host's
snapshot lines and sends command lines, and checks what mpv itself reports through its IPC socket.
The programs (mediascout-host, mpris-test-player) come from the build that
tests/support/build_tree.py names.
"""
import base64
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "media"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from harness import Bridge, Mpv, TestPlayer  # noqa: E402
from processes import wait_until  # noqa: E402
from session_bus import PrivateBus  # noqa: E402
from make_media import make_track, write_png  # noqa: E402

# (file, title, artist, album, seconds, tone): two tracks of one album, and a short looped one.
TRACKS = [
    ("one.flac", "First Tone", "Alice Example", "Test Tones", 30, 440),
    ("two.flac", "Second Tone", "Bob Example", "Test Tones", 30, 660),
]
PLAYING, PAUSED, STOPPED = 1, 2, 3
WAIT = 3.0  # a command's effect reaches a line within about 210 ms; this leaves a wide margin


class Media:
    """Tracks and cover made once for the whole file (sox takes a moment per file)."""
    directory = None
    cover = None

    @classmethod
    def make(cls):
        cls.directory = tempfile.mkdtemp(prefix="vt-mpv-media-")
        unittest.addModuleCleanup(shutil.rmtree, cls.directory, ignore_errors=True)
        for name, title, artist, album, seconds, tone in TRACKS:
            make_track(os.path.join(cls.directory, name), title, artist, album, seconds, tone)
        make_track(os.path.join(cls.directory, "short.flac"), "Short Loop", "Carol Example",
                   "Loops", 2, 550)
        cls.cover = write_png(os.path.join(cls.directory, "cover.png"), width=24, height=24)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.directory, name)


def setUpModule():
    Media.make()


def playing(bundle, title=None, state=None):
    """A line predicate: `bundle` is listed (with `title` and `state` when given)."""
    def check(line):
        player = line.player(bundle)
        return (player is not None and (title is None or player.get("title") == title)
                and (state is None or player.get("state") == state))
    return check


class MpvCase(unittest.TestCase):
    """A private bus, a scratch directory, and stopping whatever a test started. Cleanups rather
    than tearDown, so that they run even when setUp fails half-way; they run in reverse order:
    players and bridge first, then the bus, then the directory."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vt-mpv-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.bus = PrivateBus(self.dir)
        self.addCleanup(self.bus.stop)
        self.bridge = None

    def started(self, proc):
        self.addCleanup(proc.stop)
        return proc

    def start_mpv(self, *tracks, name="mpv", extra=()):
        return self.started(
            Mpv(self.bus, self.dir, [Media.path(t) for t in tracks], name=name, extra=extra))

    def start_bridge(self):
        self.bridge = self.started(Bridge(self.bus, self.dir))
        return self.bridge

    def expect_line(self, predicate, what, timeout=WAIT, start=None):
        line = self.bridge.wait_line(predicate, timeout, start)
        self.assertIsNotNone(line, f"no snapshot line with {what} within {timeout} s")
        return line

    def command(self, text, predicate, what):
        """Sends a command line and returns the first later line that shows its effect."""
        start = self.bridge.count()
        self.bridge.send(text)
        return self.expect_line(predicate, what, start=start)


class OnePlayer(MpvCase):
    def setUp(self):
        super().setUp()
        # Exact seeks, so that a position sent is the position reached.
        self.mpv = self.start_mpv("one.flac", "two.flac", extra=["--hr-seek=yes"])
        self.start_bridge()
        self.first = self.expect_line(playing("mpv", "First Tone", PLAYING),
                                      "mpv playing its first track", timeout=5.0)

    def test_metadata_state_and_artwork_sent_once(self):
        player = self.first.player("mpv")
        self.expect_line(lambda ln: ln.data["active"] == "mpv", "mpv active", start=0)
        self.assertEqual(player["artist"], "Alice Example")
        self.assertEqual(player["album"], "Test Tones")
        self.assertAlmostEqual(player["duration"], 30.0, delta=0.05)
        self.assertEqual(player["rate"], 1)
        self.assertEqual(player["artworkID"], "file://" + Media.path("cover.png"))
        # The artwork goes out with the first line that lists the player, and again only when
        # its identity (art URL, title, size) changes: mpv first titles a track by its file name
        # and then by its tags, so the cover may go out twice, but never twice for one title.
        first_listed = self.expect_line(playing("mpv"), "mpv", start=0)
        self.assertIn("artwork", first_listed.player("mpv"))
        start = self.bridge.count()
        self.assertTrue(wait_until(lambda: self.bridge.count() >= start + 2, 4.0),
                        "fewer than two lines in 4 s with nothing changing")
        previous = None
        for line in self.bridge.lines_from(0):
            player = line.player("mpv")
            if not player:
                continue
            identity = (player.get("artworkID"), player["title"])
            self.assertEqual("artwork" in player, identity != previous, line.text)
            if "artwork" in player:
                self.assertEqual(base64.b64decode(player["artwork"], validate=True), Media.cover)
            previous = identity
        self.assertEqual(self.bridge.lines.bad, [])

    def test_elapsed_advances_at_the_playback_rate(self):
        for speed in (1.0, 2.0):
            self.mpv.set("speed", speed)
            first = self.expect_line(lambda line, s=speed: playing("mpv", state=PLAYING)(line)
                                     and line.player("mpv").get("rate") == s, f"rate {speed}")
            second = self.expect_line(
                lambda line, f=first: playing("mpv", state=PLAYING)(line)
                and line.arrived - f.arrived >= 1.0, "a line a second later", timeout=4.0)
            # Each line carries the position as read at its timestamp (no older than the
            # position's age limit plus a refresh) and the rate it moves at, so projected to the
            # moment each line arrived the position moves at the rate between them.
            wall = time.time() - time.monotonic()
            projected = []
            for line in (first, second):
                player, at = line.player("mpv"), line.arrived + wall
                self.assertLess(at - player["timestamp"], 6.6, line.text)
                projected.append(player["elapsed"] + (at - player["timestamp"]) * player["rate"])
            self.assertAlmostEqual((projected[1] - projected[0]) / (second.arrived - first.arrived),
                                   speed, delta=0.1 * speed, msg=f"at rate {speed}")

    def test_pause_play_and_toggle_reach_mpv(self):
        steps = [(1, PAUSED, True), (0, PLAYING, False), (2, PAUSED, True), (2, PLAYING, False)]
        for code, state, paused in steps:
            line = self.command(f"player mpv {code}", playing("mpv", state=state),
                                f"state {state} after code {code}")
            self.assertEqual(self.mpv.get("pause"), paused, f"mpv after code {code}")
            # mpv's Rate stays 1 while paused; the line's rate is how fast the position moves.
            self.assertEqual(line.player("mpv").get("rate"), 0 if paused else 1, line.text)

    def test_paused_position_stands_still_at_rate_0(self):
        # Played for a while first, so that a position read before the pause would be stale.
        begun = self.expect_line(playing("mpv", state=PLAYING), "mpv playing")
        self.expect_line(lambda ln: playing("mpv", state=PLAYING)(ln)
                         and ln.arrived - begun.arrived >= 1.0, "a line a second later",
                         timeout=4.0)
        start = self.bridge.count()
        self.mpv.set("pause", True)
        first = self.expect_line(playing("mpv", state=PAUSED), "mpv paused", start=start)
        self.assertEqual(first.player("mpv")["rate"], 0, first.text)
        # Pausing makes the bridge read the position again: the line shows where mpv stopped.
        self.assertAlmostEqual(first.player("mpv")["elapsed"], self.mpv.get("time-pos"),
                               delta=0.1)
        later = self.expect_line(lambda ln, f=first: playing("mpv", state=PAUSED)(ln)
                                 and ln.arrived - f.arrived >= 1.0, "a line a second later",
                                 timeout=4.0)
        a, b = first.player("mpv"), later.player("mpv")
        # elapsed + (now - timestamp) * rate: the same position at both times.
        self.assertAlmostEqual(b["elapsed"], a["elapsed"] + (b["timestamp"] - a["timestamp"])
                               * a["rate"], delta=0.01)
        start = self.bridge.count()
        self.mpv.set("pause", False)
        line = self.expect_line(playing("mpv", state=PLAYING), "mpv playing again", start=start)
        self.assertEqual(line.player("mpv")["rate"], 1, line.text)

    def test_stop_leaves_mpv_idle_and_unlisted(self):
        # mpv's Stop empties its playlist; with no title left the player is no longer listed.
        self.command("player mpv 3", lambda ln: ln.player("mpv") is None, "mpv unlisted")
        self.assertTrue(self.mpv.get("idle-active"))

    def test_next_and_previous_change_track_and_resend_artwork(self):
        start = self.bridge.count()
        line = self.command("player mpv 4", playing("mpv", "Second Tone"), "the second track")
        self.assertEqual(line.player("mpv")["artist"], "Bob Example")
        self.assertEqual(self.mpv.get("playlist-pos"), 1)
        # Same cover, new title: a new artwork identity, so the artwork is sent again.
        with_art = self.expect_line(lambda ln: playing("mpv", "Second Tone")(ln)
                                    and "artwork" in ln.player("mpv"), "the artwork again",
                                    start=start)
        self.assertEqual(base64.b64decode(with_art.player("mpv")["artwork"]), Media.cover)
        self.command("player mpv 5", playing("mpv", "First Tone"), "the first track again")
        self.assertEqual(self.mpv.get("playlist-pos"), 0)

    def test_set_position_and_skips_move_mpv(self):
        line = self.command("player mpv 1", playing("mpv", state=PAUSED), "pause")
        # Paused, the position stands still, so each line shows exactly where the command went.
        # (mpv lands a little short of an exact target, about 0.2 s with no audio device, so the
        # line is held against mpv's own position.)
        position = line.player("mpv")["elapsed"]
        for text, target, offset in [("player mpv 24 12.5", 12.5, None),
                                     ("player mpv 17 5", None, 5.0),
                                     ("player mpv 18 3", None, -3.0),
                                     ("player mpv 24 3", 3.0, None)]:
            expected = target if target is not None else position + offset
            line = self.command(
                text, lambda ln, e=expected: playing("mpv", state=PAUSED)(ln)
                and abs(ln.player("mpv").get("elapsed", -9) - e) < 0.3, f"elapsed near {expected}")
            position = line.player("mpv")["elapsed"]
            self.assertAlmostEqual(self.mpv.get("time-pos"), position, delta=0.02, msg=text)

    def test_quit_vanishes_at_once_and_artwork_is_sent_again_on_return(self):
        self.mpv.stop()
        start = self.bridge.count()
        # Within well under the 1.5 s timer: the player leaving the bus triggers the refresh.
        gone = self.expect_line(lambda ln: ln.player("mpv") is None, "mpv gone", timeout=1.0,
                                start=start)
        self.assertEqual(gone.data["active"], "")
        self.mpv = self.start_mpv("one.flac")
        back = self.expect_line(playing("mpv", "First Tone"), "mpv back", timeout=5.0)
        self.assertEqual(base64.b64decode(back.player("mpv")["artwork"]), Media.cover)

    def test_end_of_input_ends_the_host_with_status_0(self):
        self.assertEqual(self.bridge.close_input(), 0)


class TwoPlayers(MpvCase):
    def test_two_mpv_instances_are_one_application_preferring_the_playing_one(self):
        a = self.start_mpv("one.flac", name="a")
        self.assertTrue(self.bus.wait_name("org.mpris.MediaPlayer2.mpv"))
        b = self.start_mpv("two.flac", name="b", extra=["--pause"])
        self.assertTrue(self.bus.wait_name(b.instance_name()), "second mpv's own bus name")
        self.start_bridge()
        line = self.expect_line(playing("mpv", "First Tone", PLAYING), "the playing mpv",
                                timeout=5.0)
        self.assertEqual(line.bundles(), ["mpv"])
        # The other way round: whichever instance plays is the one listed, wherever it stands
        # among the clients.
        a.set("pause", True)
        b.set("pause", False)
        line = self.expect_line(playing("mpv", "Second Tone", PLAYING), "the other mpv")
        self.assertEqual(line.bundles(), ["mpv"])
        # A command reaches the instance that is listed, not its sibling.
        self.command("player mpv 1", playing("mpv", state=PAUSED), "both paused")
        self.assertTrue(wait_until(lambda: b.get("pause"), 1.0), "the listed mpv paused")
        self.assertTrue(a.get("pause"))
        self.assertEqual(self.bridge.lines.bad, [])

    def test_mpv_beside_another_player_are_two_players(self):
        other = TestPlayer(self.bus, "scripted", "--title", "Scripted Song",
                           "--status", "Paused")
        self.started(other)
        self.assertTrue(other.wait_event("owned org.mpris.MediaPlayer2.scripted"))
        self.start_mpv("one.flac")
        self.start_bridge()
        # The active player is read at the start of a refresh and the states at its end, so the
        # line that first shows mpv playing may still name no active player; the next one does.
        line = self.expect_line(lambda ln: playing("mpv", state=PLAYING)(ln)
                                and playing("scripted", "Scripted Song", PAUSED)(ln)
                                and ln.data["active"] == "mpv", "both players", timeout=5.0)
        self.assertEqual(sorted(line.bundles()), ["mpv", "scripted"])
        self.command("player scripted 0", playing("scripted", state=PLAYING), "scripted playing")
        self.assertTrue(other.wait_event("called Play"))
        self.assertEqual(self.bridge.lines.last().player("mpv")["state"], PLAYING)

    def test_looped_track_wrap_shows_at_once(self):
        self.start_mpv("short.flac", extra=["--loop-file=inf"])
        self.start_bridge()
        self.expect_line(playing("mpv", "Short Loop", PLAYING), "the looped track", timeout=5.0)
        start = self.bridge.count()
        time.sleep(4.5)  # two wraps of the 2 s track
        # Each line's position projected to the moment it arrived (elapsed as read at its
        # timestamp, moving at its rate).
        wall = time.time() - time.monotonic()
        projected = []
        for line in self.bridge.lines_from(start):
            player = line.player("mpv")
            if player and "elapsed" in player:
                since = line.arrived + wall - player["timestamp"]
                projected.append(round(player["elapsed"] + since * player["rate"], 3))
        # mpv itself reports a position of about -0.35 s for a moment after each wrap (its
        # Position property, not only its Seeked signal); a position before the start shows as 0.
        for value in projected:
            self.assertGreaterEqual(value, 0)
            self.assertLessEqual(value, 2.1)
        # The wrap's Seeked signal brings a line at once, so each wrap shows with a position
        # near the start, where the 1.5 s timer alone would land anywhere in the track.
        after_wraps = [b for a, b in zip(projected, projected[1:]) if b < a]
        self.assertGreaterEqual(len(after_wraps), 2, projected)
        for value in after_wraps:
            self.assertLess(value, 0.25, projected)


if __name__ == "__main__":
    unittest.main()
