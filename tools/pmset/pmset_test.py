"""Process tests of pmset against the real settings path.

Each scenario runs in a private mount namespace with a fresh tmpfs on /var/db, so the host's
settings are never read or changed. Usage: pmset_test.py PATH_TO_PMSET
"""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

PMSET = None
SETTINGS = "/var/db/powermanagement.json"

# Sets up the namespace; each command then records what it did in $OUT.
PROLOGUE = """mount -t tmpfs tmpfs /var/db || exit 97
if [ -f "$OUT/initial" ]; then cp "$OUT/initial" /var/db/powermanagement.json; fi
"""
COMMAND = '"$PMSET" {args} >"$OUT/out.{n}" 2>"$OUT/err.{n}" </dev/null; echo $? >"$OUT/rc.{n}"\n'
EPILOGUE = """if [ -f /var/db/powermanagement.json ]; then cp /var/db/powermanagement.json "$OUT/final"; fi
"""


class Pmset(unittest.TestCase):
    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="pmset_test.")
        os.makedirs("/var/db", exist_ok=True)
        self.host_before = self.read_host()

    def tearDown(self):
        self.assertEqual(self.read_host(), self.host_before, "host settings untouched")
        shutil.rmtree(self.out)

    @staticmethod
    def read_host():
        try:
            with open(SETTINGS, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def run_pmset(self, commands, initial=None):
        """Returns [(rc, stdout, stderr)] per command and the final settings file text."""
        if initial is not None:
            with open(os.path.join(self.out, "initial"), "w") as f:
                f.write(initial)
        script = PROLOGUE + "".join(
            COMMAND.format(args=shlex.join(args), n=n) for n, args in enumerate(commands))
        proc = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c", script + EPILOGUE],
            env={"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "OUT": self.out, "PMSET": PMSET},
            capture_output=True, timeout=30)
        if proc.returncode == 97 or b"unshare failed" in proc.stderr:
            self.skipTest("no private mount namespace: " + proc.stderr.decode())
        self.assertEqual(proc.returncode, 0, proc.stderr)
        results = []
        for n in range(len(commands)):
            def read(name):
                with open(os.path.join(self.out, f"{name}.{n}")) as f:
                    return f.read()
            results.append((int(read("rc")), read("out"), read("err")))
        final_path = os.path.join(self.out, "final")
        if not os.path.exists(final_path):
            return results, None
        with open(final_path) as f:
            return results, f.read()

    def test_absent_settings_show_nothing(self):
        (result,), final = self.run_pmset([["-g"]])
        self.assertEqual(result, (0, "", ""))
        self.assertIsNone(final)

    def test_disablesleep_sets_a_boolean_and_shows_it(self):
        results, final = self.run_pmset([
            ["-a", "disablesleep", "1"], ["-g"],
            ["-a", "disablesleep", "0"], ["-g"],
        ])
        self.assertEqual(results, [
            (0, "", ""), (0, " SleepDisabled\t\t1\n", ""),
            (0, "", ""), (0, " SleepDisabled\t\t0\n", ""),
        ])
        self.assertEqual(json.loads(final), {"SleepDisabled": False})

    def test_other_settings_are_kept_and_shown(self):
        initial = '{"SleepDisabled": 5, "displaysleep": 10, "name": "x"}'
        results, final = self.run_pmset([["-g"], ["-a", "disablesleep", "1"]], initial)
        self.assertEqual(results[0],
                         (0, " SleepDisabled\t\t5\n displaysleep\t\t10\n name\t\tx\n", ""))
        self.assertEqual(results[1][0], 0)
        self.assertEqual(json.loads(final),
                         {"SleepDisabled": True, "displaysleep": 10, "name": "x"})

    def test_unreadable_settings_fail_and_are_never_overwritten(self):
        for initial in ["{not json", "[1, 2]"]:
            with self.subTest(initial=initial):
                results, final = self.run_pmset([["-a", "disablesleep", "1"], ["-g"]], initial)
                for rc, out, err in results:
                    self.assertEqual((rc, out), (1, ""))
                    self.assertIn("pmset: cannot", err)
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


if __name__ == "__main__":
    PMSET = os.path.abspath(sys.argv.pop(1))
    unittest.main()
