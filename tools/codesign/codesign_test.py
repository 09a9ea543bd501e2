#!/usr/bin/python3
"""Process tests of the codesign tool: signing a real executable, --display, damage,
re-signing, removal and command-line errors.

codesign comes from the build that tests/support/build_tree.py names; VT_SIGNING names the
build's signing directory (its throwaway signers).
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
import build_tree  # noqa: E402

CODESIGN = build_tree.program("codesign")
SIGNING = build_tree.signing_dir()
TIMEOUT = 30


def run(*args):
    return subprocess.run([CODESIGN, *args], capture_output=True, text=True, timeout=TIMEOUT)


def leaf_sha1(name):
    der = subprocess.run(["openssl", "x509", "-in", os.path.join(SIGNING, name + ".pem"),
                          "-outform", "DER"], capture_output=True, check=True,
                         timeout=TIMEOUT).stdout
    return hashlib.sha1(der).hexdigest()


def sign_args(signer, identifier, *extra):
    base = os.path.join(SIGNING, signer)
    return ["--sign", base + ".pem", "--key", base + ".key", "--chain", base + "-chain.pem",
            "--identifier", identifier, *extra]


def fields(output):
    return dict(line.split("=", 1) for line in output.splitlines() if "=" in line)


class CodesignTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vt-codesign-")
        self.program = os.path.join(self.dir, "program")
        shutil.copy("/bin/true", self.program)
        os.chmod(self.program, 0o751)
        with open(self.program, "rb") as f:
            self.original = f.read()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def sign(self, signer, identifier, *extra):
        result = run(*sign_args(signer, identifier, *extra), self.program)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_display_shows_identifier_team_and_leaf_hash(self):
        self.sign("signer", "com.kvr.vantorel.sleephelper", "--options", "runtime")
        shown = run("--display", self.program)
        self.assertEqual(shown.returncode, 0, shown.stderr)
        info = fields(shown.stdout)
        self.assertEqual(info["Identifier"], "com.kvr.vantorel.sleephelper")
        self.assertEqual(info["TeamIdentifier"], "none")
        self.assertEqual(info["LeafSHA1"], leaf_sha1("signer"))
        self.assertEqual(info["Runtime"], "yes")
        # The signed program still runs, with its mode kept.
        self.assertEqual(subprocess.run([self.program], timeout=TIMEOUT).returncode, 0)
        self.assertEqual(os.stat(self.program).st_mode & 0o7777, 0o751)

    def test_resigning_replaces_the_signature(self):
        self.sign("signer", "first.identifier")
        self.sign("team-signer", "com.kvr.vantorel")
        info = fields(run("--display", self.program).stdout)
        self.assertEqual(info["Identifier"], "com.kvr.vantorel")
        self.assertEqual(info["TeamIdentifier"], "TEAMID1234")
        self.assertEqual(info["LeafSHA1"], leaf_sha1("team-signer"))
        self.assertEqual(info["Runtime"], "no")
        self.assertEqual(run("--remove-signature", self.program).returncode, 0)
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), self.original)

    def test_unsigned_and_damaged_files_are_reported(self):
        shown = run("--display", self.program)
        self.assertEqual(shown.returncode, 1)
        self.assertIn("not signed", shown.stderr)
        self.sign("signer", "com.kvr.vantorel")
        with open(self.program, "r+b") as f:
            f.seek(100)
            byte = f.read(1)
            f.seek(100)
            f.write(bytes([byte[0] ^ 0xFF]))
        shown = run("--display", self.program)
        self.assertEqual(shown.returncode, 1)
        self.assertIn("invalid signature", shown.stderr)
        self.assertEqual(shown.stdout, "")

    def test_bad_input_fails_clearly_and_leaves_the_file_alone(self):
        cases = [
            ([], 2, "choose one"),
            (["--display"], 2, "no FILE"),
            (["--display", "--remove-signature", self.program], 2, "choose one"),
            (["--sign", os.path.join(SIGNING, "signer.pem"), self.program], 2, "--key"),
            (["--bogus", "x", self.program], 2, "unknown option"),
            (sign_args("signer", "id", "--options", "library") + [self.program], 2, "--options"),
            (["--identifier", "id", "--display", self.program], 2, "need --sign"),
            (["--sign", os.path.join(SIGNING, "signer.pem"), "--key",
              os.path.join(SIGNING, "other-signer.key"), "--identifier", "id", self.program],
             1, "not the private key"),
            (sign_args("signer", "has space") + [self.program], 1, "invalid identifier"),
            (sign_args("signer", "id") + [os.path.join(self.dir, "missing")], 1, "cannot open"),
            (["--display", self.dir], 1, "not a readable regular file"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                result = run(*args)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr)
        with open(self.program, "rb") as f:
            self.assertEqual(f.read(), self.original)
        self.assertEqual(os.listdir(self.dir), ["program"], "no temporary file is left behind")


if __name__ == "__main__":
    unittest.main()
