#!/usr/bin/python3
"""Runs one test of a build exactly as ctest does (its command, environment and working
directory, as CMake registered them), with ARGS added to its command line: a Python test takes
unittest's arguments (`-k PATTERN` runs the cases whose names contain PATTERN), a GoogleTest one
gtest's. The exit status is the test's.

Usage: scripts/run-test.py [--build BUILD_DIR] NAME [ARGS...]      (default build dir: build)
"""
import argparse
import json
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def registered(build, name):
    """ctest's record of the test called `name`: its command and its properties."""
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True)
    tests = json.loads(listing.stdout)["tests"]
    for test in tests:
        if test["name"] == name:
            return test
    near = [test["name"] for test in tests if name.lower() in test["name"].lower()]
    sys.exit(f"no test {name} in {build}" + (f"; did you mean: {', '.join(near)}" if near else ""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("name")
    parser.add_argument("args", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    test = registered(options.build, options.name)
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = dict(os.environ)
    for setting in properties.get("ENVIRONMENT", []):
        key, _, value = setting.partition("=")
        env[key] = value
    command = test["command"] + options.args
    print("+ " + " ".join(command), file=sys.stderr, flush=True)
    return subprocess.run(command, env=env, cwd=properties.get("WORKING_DIRECTORY")).returncode


if __name__ == "__main__":
    sys.exit(main())
