"""The daemon's executable carries its information property list in the .info_plist section."""
import os
import plistlib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "support"))
import build_tree  # noqa: E402


class InfoPlist(unittest.TestCase):
    def test_section_holds_exactly_the_four_keys(self):
        with tempfile.NamedTemporaryFile() as out:
            subprocess.run(["objcopy", "-O", "binary", "--only-section=.info_plist",
                            build_tree.program("dozeward"), out.name], check=True, timeout=30)
            plist = plistlib.loads(out.read())
        self.assertEqual(plist, {
            "CFBundleIdentifier": "com.kvr.vantorel.sleephelper",
            "CFBundleName": "Vantorel",
            "CFBundleVersion": "1",
            "CFBundleShortVersionString": "1",
        })


if __name__ == "__main__":
    unittest.main()
