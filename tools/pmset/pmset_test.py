"""Process tests of pmset against the real settings paths.

Each scenario runs in a private mount namespace of its own (tests/run-in-namespace.sh) with fresh
tmpfs mounts on /var/db (the settings file) and /run/systemd/sleep.conf.d (the sleep drop-in), so
the host's settings and sleep configuration are never read or changed. pmset comes from the
build that tests/support/build_tree.py names.
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import build_tree  # noqa: E402

PMSET = build_tree.program("pmset")
RUN_IN_NAMESPACE = os.path.join(HERE, "..", "..", "tests", "run-in-namespace.sh")
SETTINGS = "/var/db/powermanagement.json"
DROPIN_DIR = "/run/systemd/sleep.conf.d"
DROPIN = DROPIN_DIR + "/zz-com.kvr.vantorel.sleephelper.conf"
FOREIGN_DROPIN = "[Sleep]\nAllowSuspend=yes\n"

# Puts the initial files in place; each command then records what it did in $OUT.
PROLOGUE = f"""if [ -f "$OUT/initial" ]; then cp "$OUT/initial" {SETTINGS}; fi
if [ -f "$OUT/initial-dropin" ]; then cp "$OUT/initial-dropin" {DROPIN}; fi
"""
COMMAND = '"$PMSET" {args} >"$OUT/out.{n}" 2>"$OUT/err.{n}" </dev/null; echo $? >"$OUT/rc.{n}"\n'
EPILOGUE = f"""if [ -f {SETTINGS} ]; then cp {SETTINGS} "$OUT/final"; fi
if [ -f {DROPIN} ]; then cp {DROPIN} "$OUT/final-dropin"; fi
ls -A {DROPIN_DIR} >"$OUT/dropin-dir"
"""


class Pmset(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="pmset_test.")
        os.makedirs("/var/db", exist_ok=True)
        os.makedirs(DROPIN_DIR, exist_ok=True)
        self.host_before = self.read_host()

    def tearDown(self):
        self.assertEqual(self.read_host(), self.host_before, "host settings untouched")
        shutil.rmtree(self.out)

    @staticmethod
    def read_host():
        found = []
        for path in (SETTINGS, DROPIN):
            try:
                with open(path, "rb") as f:
                    found.append(f.read())
            except FileNotFoundError:
                found.append(None)
        return found

    def read_out(self, name):
        path = os.path.join(self.out, name)
        if not os.path.exists(path):
            return None
        with open(path) as f:
            return f.read()

    def run_pmset(self, commands, initial=None, dropin=None):
        """Returns [(rc, stdout, stderr)] per command and the final settings file text; the final
        drop-in text is then in self.dropin and what its directory holds in self.dropin_dir."""
        for name, content in (("initial", initial), ("initial-dropin", dropin)):
            if content is not None:
                with open(os.path.join(self.out, name), "w") as f:
                    f.write(content)
        script = PROLOGUE + "".join(
            COMMAND.format(args=shlex.join(args), n=n) for n, args in enumerate(commands))
        proc = subprocess.run(
            [RUN_IN_NAMESPACE, "sh", "-c", script + EPILOGUE],
            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "OUT": self.out, "PMSET": PMSET},
            capture_output=True, timeout=30)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        results = [(int(self.read_out(f"rc.{n}")), self.read_out(f"out.{n}"),
                    self.read_out(f"err.{n}")) for n in range(len(commands))]
        self.dropin = self.read_out("final-dropin")
        self.dropin_dir = self.read_out("dropin-dir").split()
        return results, self.read_out("final")

    def test_a_fresh_system_shows_sleep_allowed(self):
        (result,), final = self.run_pmset([["-g"]])
        self.assertEqual(result, (0, " SleepDisabled\t\t0\n", ""))
        self.assertIsNone(final)
        self.assertEqual(self.dropin_dir, [])

    def test_disablesleep_writes_and_removes_the_sleep_dropin(self):
        results, final = self.run_pmset([["-a", "disablesleep", "1"], ["-g"]])
        self.assertEqual(results, [(0, "", ""), (0, " SleepDisabled\t\t1\n", "")])
        self.assertIsNone(final, "the settings file is not needed for SleepDisabled")
        self.assertEqual(self.dropin_dir, [os.path.basename(DROPIN)], "no temporary file left")
        lines = self.dropin.splitlines()
        self.assertEqual(lines[lines.index("[Sleep]"):],
                         ["[Sleep]", "AllowSuspend=no", "AllowHibernation=no",
                          "AllowSuspendThenHibernate=no", "AllowHybridSleep=no"])

        results, _ = self.run_pmset([["-a", "disablesleep", "0"], ["-g"]], dropin=self.dropin)
        self.assertEqual(results, [(0, "", ""), (0, " SleepDisabled\t\t0\n", "")])
        self.assertEqual(self.dropin_dir, [])

    def test_other_settings_are_kept_and_shown(self):
        initial = '{"SleepDisabled": 5, "displaysleep": 10, "name": "x"}'
        results, final = self.run_pmset([["-g"], ["-a", "disablesleep", "1"], ["-g"]], initial)
        # An old SleepDisabled entry in the settings file counts for nothing: the drop-in decides.
        self.assertEqual(results[0],
                         (0, " SleepDisabled\t\t0\n displaysleep\t\t10\n name\t\tx\n", ""))
        self.assertEqual(results[1], (0, "", ""))
        self.assertEqual(results[2][1].splitlines()[0], " SleepDisabled\t\t1")
        self.assertEqual(final, initial)

    def test_a_dropin_not_ours_fails_and_is_never_touched(self):
        for args in (["-a", "disablesleep", "1"], ["-a", "disablesleep", "0"], ["-g"]):
            with self.subTest(args=args):
                (result,), _ = self.run_pmset([args], dropin=FOREIGN_DROPIN)
                self.assertEqual(result[:2], (1, ""))
                self.assertIn("not written by this system", result[2])
                self.assertEqual(self.dropin, FOREIGN_DROPIN)

    def test_a_damaged_settings_file_fails_showing_and_is_never_overwritten(self):
        for initial in ["{not json", "[1, 2]"]:
            with self.subTest(initial=initial):
                results, final = self.run_pmset([["-g"], ["-a", "disablesleep", "1"]], initial)
                self.assertEqual(results[0][:2], (1, ""))
                self.assertIn("pmset: cannot", results[0][2])
                self.assertEqual(results[1], (0, "", ""), "SleepDisabled does not depend on it")
                self.assertEqual(final, initial)

    def test_bad_arguments_print_usage_and_change_nothing(self):
        commands = [[], ["-x"], ["-g", "extra"], ["-a", "disablesleep"],
                    ["-a", "disablesleep", "2"], ["-a", "disablesleep", "yes"],
                    ["-a", "sleep", "1"], ["-b", "disablesleep", "1"]]
        results, final = self.run_pmset(commands)
        for args, (rc, out, err) in zip(commands, results):
            self.assertEqual((rc, out), (2, ""), args)
            self.assertIn("usage: pmset", err, args)
        self.assertIsNone(final)
        self.assertEqual(self.dropin_dir, [])


if __name__ == "__main__":
    unittest.main()
