"""Admission of a new connection by a running daemon, against hashing the peer's signed bytes
(the work admission cannot avoid); run through run.sh, inside a private mount namespace.

Prints one table: each figure, the reference, the ratio and the target.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "support"))
import build_tree  # noqa: E402
from daemon import SOCKET  # noqa: E402
from processes import stop, wait_until  # noqa: E402

build_tree.use_build(sys.argv[1])
ROUNDS = 500


def bench(*args):
    out = subprocess.run([build_tree.program("admission-bench"), *args], capture_output=True,
                         text=True, check=True, timeout=300).stdout
    return {k: float(v) for k, v in (line.split() for line in out.splitlines())}


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    daemon = subprocess.Popen([build_tree.program("dozeward")], stderr=subprocess.DEVNULL)
    try:
        if not wait_until(lambda: os.path.exists(SOCKET), 5.0, 0.001):
            raise RuntimeError("the daemon did not start")
        before = cpu_seconds(daemon.pid)
        admitted = bench("admit", str(ROUNDS))
        # The daemon's own time per connection (warm-up included): unlike the wall-clock
        # figures it hardly moves with what else the machine runs.
        cpu = (cpu_seconds(daemon.pid) - before) / (ROUNDS + 50) * 1e6
        hashed = bench("hash", str(ROUNDS))
        parts = bench("parts", str(ROUNDS))
    finally:
        stop(daemon, 10)
        if os.path.exists(SOCKET):
            os.unlink(SOCKET)
    size = os.path.getsize(build_tree.program("admission-bench"))
    print(f"| figure | measured | reference: hashing the peer's {size // 1024} KiB | ratio "
          "| target |")
    print("|---|---|---|---|---|")
    for stat in ("median", "p90"):
        a = admitted[f"admission_{stat}_us"]
        h = hashed[f"signed_bytes_hash_{stat}_us"]
        target = "5x" if stat == "median" else ""
        print(f"| admission, connect to hello, {stat} | {a:.0f} µs | {h:.0f} µs | "
              f"{a / h:.2f}x | {target} |")
    h = hashed["signed_bytes_hash_median_us"]
    print(f"| daemon CPU time per admission | {cpu:.0f} µs | {h:.0f} µs | {cpu / h:.2f}x | |")
    # Where the time goes, measured in the client on itself (the daemon does the same work).
    for name, what in (("signature_check", "part: signature check, requirement compiled once"),
                       ("running_code_check", "part: what runs in the peer (/proc)")):
        v = parts[f"{name}_median_us"]
        h = hashed["signed_bytes_hash_median_us"]
        print(f"|   {what}, median | {v:.0f} µs | {h:.0f} µs | {v / h:.2f}x | |")


if __name__ == "__main__":
    main()
