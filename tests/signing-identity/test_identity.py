"""A vendor's long-lived identity with each requirement form the daemon builds.

The identity is made by tests/support/make-identity.sh (the steps README.md gives a vendor). A
tree like an installation (bin/, lib/, share/vantorel/anchor.pem) holds copies of the daemon and
sleepctl signed with it and its anchor; the daemon runs from there inside
tests/run-in-namespace.sh.

- With a team, the daemon pins the team under the vendor's root: a client signed before the
  signer was renewed is still served, and a signer of another root claiming the same team is not.
- Without a team, the daemon pins its own leaf certificate: only clients carrying that very
  certificate are served, so a renewed signer means re-signing every client.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import build_tree  # noqa: E402
from build_tree import BIN  # noqa: E402
from daemon import Daemon, clear_var_db  # noqa: E402

SIGNING = build_tree.signing_dir()
MAKE_IDENTITY = os.path.join(os.path.dirname(__file__), "..", "support", "make-identity.sh")
TIMEOUT = 20


def run(*command):
    result = subprocess.run(command, capture_output=True, text=True, timeout=TIMEOUT)
    if result.returncode != 0:
        raise AssertionError(f"{command[0]} failed: {result.stderr}")
    return result.stdout


def make_identity(directory, team, organization, renew=False):
    run("sh", MAKE_IDENTITY, *(["--renew"] if renew else []), directory, team, organization)
    return directory


class Installation:
    """bin/ with signed copies, lib/ copied from the build (the anchor is found relative to the
    code-signing library's real directory), share/vantorel/anchor.pem from the identity."""

    def __init__(self, root, anchor):
        self.root = root
        build = os.path.dirname(os.path.abspath(BIN))
        os.makedirs(os.path.join(root, "bin"))
        shutil.copytree(os.path.join(build, "lib"), os.path.join(root, "lib"), symlinks=True)
        os.makedirs(os.path.join(root, "share", "vantorel"))
        shutil.copy(anchor, os.path.join(root, "share", "vantorel", "anchor.pem"))

    def signed(self, program, name, signer, identifier, runtime=True):
        path = os.path.join(self.root, "bin", name)
        shutil.copy2(os.path.join(BIN, program), path)
        run(os.path.join(BIN, "codesign"), "--sign", signer + ".pem", "--key", signer + ".key",
            "--chain", signer + "-chain.pem", "--identifier", identifier,
            *(["--options", "runtime"] if runtime else []), path)
        return path


class Identity(unittest.TestCase):
    def setUp(self):
        clear_var_db()
        # Not under /tmp: the daemon runs no code from a directory others may write to.
        self.work = tempfile.mkdtemp(prefix="identity-test-", dir=os.path.dirname(BIN))
        os.chmod(self.work, 0o755)
        self.daemon = None

    def tearDown(self):
        if self.daemon:
            self.daemon.stop()
        shutil.rmtree(self.work)

    def served(self, client):
        result = subprocess.run([client, "hold", "release"], capture_output=True, text=True,
                                timeout=TIMEOUT)
        if result.returncode == 0:
            self.assertEqual(result.stdout.splitlines(), ["hold 1", "release 1"])
            return True
        self.assertIn("not admitted", result.stderr)
        return False

    def install(self, identity, signer=None):
        tree = Installation(os.path.join(self.work, "tree"), os.path.join(identity, "anchor.pem"))
        daemon = tree.signed("dozeward", "dozeward", signer or os.path.join(identity, "signer"),
                             "com.kvr.vantorel.sleephelper")
        self.daemon = Daemon(daemon)
        self.assertTrue(self.daemon.wait_listening(), self.daemon.log_text())
        return tree

    def test_a_team_is_pinned_so_the_signer_can_be_renewed(self):
        vendor = make_identity(os.path.join(self.work, "vendor"), "VENDORTEAM", "Vendor")
        impostor = make_identity(os.path.join(self.work, "impostor"), "VENDORTEAM", "Impostor")
        # Clients signed with the first signer; the daemon with the renewed one.
        clients = os.path.join(self.work, "first")
        os.mkdir(clients)
        for suffix in (".pem", ".key", "-chain.pem"):
            shutil.copy(os.path.join(vendor, "signer" + suffix), clients)
        make_identity(vendor, "VENDORTEAM", "Vendor", renew=True)
        tree = self.install(vendor)
        old = tree.signed("sleepctl", "old-signer", os.path.join(clients, "signer"),
                          "com.kvr.vantorel")
        self.assertTrue(self.served(old))
        for name, signer in (("impostor", os.path.join(impostor, "signer")),
                             ("build", os.path.join(SIGNING, "team-signer"))):
            with self.subTest(name):
                client = tree.signed("sleepctl", name, signer, "com.kvr.vantorel")
                self.assertFalse(self.served(client))
        self.assertIn("VENDORTEAM", subprocess.run(
            [os.path.join(BIN, "codesign"), "--display", old], capture_output=True, text=True,
            timeout=TIMEOUT).stdout)

    def test_without_a_team_the_leaf_is_pinned(self):
        vendor = make_identity(os.path.join(self.work, "vendor"), "-", "Vendor")
        signer = os.path.join(vendor, "signer")
        tree = self.install(vendor)
        self.assertTrue(self.served(tree.signed("sleepctl", "same", signer, "com.kvr.vantorel")))
        others = {"build's signer": os.path.join(SIGNING, "signer")}
        make_identity(vendor, "-", "Vendor", renew=True)
        others["renewed signer"] = signer
        for name, other in others.items():
            with self.subTest(name):
                client = tree.signed("sleepctl", name.replace(" ", "-"), other,
                                     "com.kvr.vantorel")
                self.assertFalse(self.served(client))


if __name__ == "__main__":
    os.umask(0o022)
    unittest.main()
