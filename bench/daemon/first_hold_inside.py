#!/usr/bin/python3
"""The first hold after an idle exit, measured inside the booted throwaway system that
tests/system/boot.sh makes (run as its checks program; see first_hold.sh).

Times `sleepctl hold release` as a whole process with the daemon not running (the state after
an idle exit: the socket starts the daemon for it), with the daemon running, and the system's own
`systemd-inhibit --what=sleep --mode=block true` as the reference; then the first hold again under
each variant of the unit in VARIANTS (a drop-in that takes settings away), to show where the
sandbox's cost goes. Writes the table to RESULT_DIR/log, then "ok all".

    first_hold_inside.py RESULT_DIR
"""
import os
import re
import statistics
import subprocess
import sys
import time

RESULT = sys.argv[1]
ROUNDS = 15
DROPIN_DIR = "/run/systemd/system/dozeward.service.d"
DROPIN = DROPIN_DIR + "/zz-bench.conf"
SLEEPCTL = ["/usr/bin/sleepctl", "hold", "release"]
INHIBIT = ["systemd-inhibit", "--what=sleep", "--mode=block", "true"]

# Each variant changes some of the unit's settings (an empty assignment resets a setting); the
# "with" ones put back what the unit leaves out.
VARIANTS = {
    "as installed (again)": "",
    "without PrivateNetwork": "PrivateNetwork=no\n",
    "without IPAddressDeny": "IPAddressDeny=\n",
    "without PrivateIPC": "PrivateIPC=no\n",
    "without PrivateDevices": "PrivateDevices=no\n",
    "with PrivateTmp (as before)": "PrivateTmp=yes\n",
    "with PrivateTmp, without IPAddressDeny": "PrivateTmp=yes\nIPAddressDeny=\n",
    "/tmp, /var/tmp inaccessible instead": "InaccessiblePaths=-/tmp -/var/tmp\n",
    "without ProtectClock": "ProtectClock=no\n",
    "with ProtectHostname, ProtectKernelLogs": "ProtectHostname=yes\nProtectKernelLogs=yes\n",
    "without ProtectProc/ProcSubset": "ProtectProc=default\nProcSubset=all\n",
    "without SystemCallFilter": "SystemCallFilter=\n",
    "without the mount namespace": (
        "ProtectSystem=no\nPrivateMounts=no\nProtectHome=no\nReadWritePaths=\n"
        "PrivateTmp=no\nPrivateDevices=no\nProtectKernelTunables=no\nProtectKernelModules=no\n"
        "ProtectKernelLogs=no\nProtectControlGroups=no\nProtectProc=default\nProcSubset=all\n"
        "ProtectClock=no\nProtectHostname=no\n"),
    "no sandbox at all": (
        "ProtectSystem=no\nPrivateMounts=no\nProtectHome=no\nReadWritePaths=\nPrivateTmp=no\n"
        "PrivateDevices=no\nPrivateNetwork=no\nPrivateIPC=no\nIPAddressDeny=\n"
        "RestrictAddressFamilies=\nProtectKernelTunables=no\nProtectKernelModules=no\n"
        "ProtectKernelLogs=no\nProtectControlGroups=no\nProtectClock=no\nProtectHostname=no\n"
        "ProtectProc=default\nProcSubset=all\nRestrictNamespaces=no\nRestrictRealtime=no\n"
        "RestrictSUIDSGID=no\nLockPersonality=no\nMemoryDenyWriteExecute=no\n"
        "SystemCallArchitectures=\nSystemCallFilter=\nNoNewPrivileges=no\n"),
}


def run(argv):
    return subprocess.run(argv, capture_output=True, text=True, timeout=30)


def timed(argv):
    started = time.monotonic()
    result = run(argv)
    elapsed = (time.monotonic() - started) * 1000
    if result.returncode != 0:
        raise RuntimeError(f"{argv}: {result.returncode} {result.stderr}")
    return elapsed


def stopped():
    run(["systemctl", "stop", "dozeward.service"])


def first_holds():
    """Each round: the daemon stopped (as after an idle exit), then one whole hold and release."""
    times = []
    for _ in range(ROUNDS):
        stopped()
        times.append(timed(SLEEPCTL))
    return statistics.median(times)


def running_holds():
    run(["/usr/bin/sleepctl", "ping"])
    return statistics.median(timed(SLEEPCTL) for _ in range(ROUNDS))


def reference():
    return statistics.median(timed(INHIBIT) for _ in range(ROUNDS))


def exposure():
    out = run(["systemd-analyze", "security", "--no-pager", "dozeward.service"]).stdout
    found = re.search(r"Overall exposure level for dozeward.service: ([0-9.]+)", out)
    return found.group(1) if found else "?"


def use_variant(settings):
    os.makedirs(DROPIN_DIR, exist_ok=True)
    if settings is None:
        if os.path.exists(DROPIN):
            os.unlink(DROPIN)
    else:
        with open(DROPIN, "w") as f:
            f.write("[Service]\n" + settings)
    run(["systemctl", "daemon-reload"])


def main():
    log = open(os.path.join(RESULT, "log"), "w")

    def say(text):
        log.write(text + "\n")
        log.flush()

    use_variant(None)
    timed(SLEEPCTL)  # warms the page cache for the programs and libraries
    ref = reference()
    first = first_holds()
    hot = running_holds()
    ref_after = reference()
    ref = statistics.median([ref, ref_after])
    say(f"{'figure (median of %d, ms)' % ROUNDS:52} {'value':>8} {'ratio':>7}  target")
    say(f"{'first hold after an idle exit (installed unit)':52} {first:8.1f} "
        f"{first / ref:6.2f}x  <= 2x the reference")
    say(f"{'  reference: systemd-inhibit --what=sleep true':52} {ref:8.1f}")
    say(f"{'hold and release, daemon running':52} {hot:8.1f} {hot / ref:6.2f}x")
    say(f"{'exposure (systemd-analyze security)':52} {exposure():>8}          <= 1.5")
    say("first hold under variants of the unit (what each setting costs):")
    for name, settings in VARIANTS.items():
        use_variant(settings)
        say(f"  {name:50} {first_holds():8.1f}   exposure {exposure()}")
    use_variant(None)
    journal = run(["journalctl", "-u", "dozeward.service", "-o", "short-monotonic",
                   "--no-pager", "-n", "8"]).stdout
    with open(os.path.join(RESULT, "journal"), "w") as f:
        f.write(journal)
    say("ok all")


if __name__ == "__main__":
    try:
        main()
    except Exception as error:  # the boot must end with a result either way
        status = run(["systemctl", "status", "--no-pager", "dozeward.socket", "dozeward.service"])
        journal = run(["journalctl", "-b", "--no-pager", "-u", "dozeward.socket", "-u",
                       "dozeward.service"])
        with open(os.path.join(RESULT, "log"), "a") as f:
            f.write(f"FAIL first hold bench: {error}\n{status.stdout}\n{journal.stdout}\n")
