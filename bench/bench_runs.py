"""What the scan benchmarks share: timing programs in one run, best of several, with the load beside."""
import os
import subprocess
import time


def timed(argv):
    """Seconds one run of argv takes, its output discarded."""
    start = time.monotonic()
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - start


def load():
    return "%.1f" % os.getloadavg()[0]


def best_of(programs, runs):
    """Runs each (name, argv) of programs in turn, runs times over; prints each run with the load average
    before and after it and answers {name: best seconds}."""
    best = {}
    for _ in range(runs):
        for name, argv in programs:
            before = load()
            seconds = timed(argv)
            print("  %-10s %7.2f s  (load %s before, %s after)" % (name, seconds, before, load()))
            best[name] = min(best.get(name, seconds), seconds)
    return best
