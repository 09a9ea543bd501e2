"""Where a build's programs and libraries are, for every Python test, benchmark and the demo.

One source: VT_BIN names the build's bin/, VT_LIB its lib/ and VT_SIGNING its signing directory
(the last two default to their places beside bin/). ctest sets VT_BIN for every Python test
(tests/*/CMakeLists.txt), tests/run-staged.sh points VT_BIN and VT_LIB into its staged copy, and
a script given a build directory on its command line calls use_build(). With none of these, the
tree's own build/ (the presets' build directory) is used. Everything else is found from there by
the installed layout that the build tree mirrors (cmake/Layout.cmake).
"""
import glob
import os

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _from_environment():
    bin_dir = os.path.abspath(os.environ.get("VT_BIN") or os.path.join(ROOT, "build", "bin"))
    lib_dir = os.path.abspath(os.environ.get("VT_LIB") or os.path.join(bin_dir, "..", "lib"))
    return bin_dir, lib_dir


BIN, LIB = _from_environment()


def use_build(build_dir):
    """Makes `build_dir` the build for this process and its children (VT_BIN and VT_LIB)."""
    global BIN, LIB
    os.environ["VT_BIN"] = os.path.join(os.path.abspath(build_dir), "bin")
    os.environ["VT_LIB"] = os.path.join(os.path.abspath(build_dir), "lib")
    BIN, LIB = _from_environment()


def program(name):
    """A program of the build (bin/NAME)."""
    return os.path.join(BIN, name)


def library(name):
    """A file under the build's lib/ (test libraries, stand-ins: lib/NAME)."""
    return os.path.join(LIB, name)


def signing_dir():
    """The build's signing directory, its throwaway signers and trust anchor (VT_SIGNING when
    set: ctest sets it for the tests that sign; else signing/ beside bin/)."""
    return os.environ.get("VT_SIGNING") or os.path.join(os.path.dirname(BIN), "signing")


def private_library(name):
    """One of the project's own shared libraries, in the private directory the programs load
    them from: lib/<multiarch>/vantorel, or lib/vantorel under a prefix without multiarch."""
    for directory in sorted(glob.glob(os.path.join(LIB, "*", "vantorel")) +
                            glob.glob(os.path.join(LIB, "vantorel"))):
        if os.path.isdir(directory):
            return os.path.join(directory, name)
    return os.path.join(LIB, "vantorel", name)
