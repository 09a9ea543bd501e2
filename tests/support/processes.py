"""Bounded polling and stopping child processes, for every Python test, benchmark and the demo
(reading their output: lines.py).

Every wait here has a limit, and a process is only ever stopped by its own pid.
"""
import signal
import subprocess
import time


def wait_until(predicate, timeout=5.0, step=0.01):
    """Polls `predicate` every `step` seconds until it returns something true or `timeout`
    seconds pass; returns its last result (so a caller can test it or use what it found)."""
    deadline = time.monotonic() + timeout
    while True:
        result = predicate()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(step)


def stop(proc, grace=5.0):
    """Ends one child by its pid: SIGTERM, then SIGKILL after `grace` seconds; always reaped.
    Does nothing for None or a child that has already ended."""
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(grace)
