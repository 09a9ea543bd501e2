#!/usr/bin/env bash
# The inside of clients.sh: runs in the booted throwaway system as its checks unit (boot.sh with
# VT_BOOT_CHECKS) and times whole client processes against the installed daemon: a hold and a
# release through sleepctl (the client library), the same through systemd-inhibit (logind's own
# block inhibitor), and /bin/true as the floor. The runs are interleaved so that a drift of the
# machine's speed touches every command alike. Writes the table to RESULT_DIR/log.
#
#   clients-inside.sh RESULT_DIR
set -uo pipefail
result=$1
python3 - "$result/log" <<'PY'
import statistics
import subprocess
import sys
import time

RUNS, WARMUP = 40, 3
commands = {
    "true": ["/bin/true"],
    "sleepctl ping": ["/usr/bin/sleepctl", "ping"],
    "sleepctl hold release": ["/usr/bin/sleepctl", "hold", "release"],
    "systemd-inhibit --what=sleep --mode=block true":
        ["systemd-inhibit", "--what=sleep", "--mode=block", "true"],
}
times = {name: [] for name in commands}
for run in range(WARMUP + RUNS):
    for name, command in commands.items():
        start = time.perf_counter()
        done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit(f"{name} failed with status {done.returncode}")
        if run >= WARMUP:
            times[name].append(elapsed * 1000)
median = {name: statistics.median(values) for name, values in times.items()}
reference = median["systemd-inhibit --what=sleep --mode=block true"]
with open(sys.argv[1], "w") as log:
    print(f"| whole process ({RUNS} runs each, interleaved) | median ms | min-max ms | "
          "against systemd-inhibit |", file=log)
    print("|---|---|---|---|", file=log)
    for name, values in times.items():
        print(f"| `{name}` | {median[name]:.2f} | {min(values):.2f}-{max(values):.2f} | "
              f"{median[name] / reference:.2f}x |", file=log)
    print("target: `sleepctl hold release` at most 0.5x systemd-inhibit", file=log)
    print("ok all", file=log)
PY
