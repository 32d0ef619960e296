#!/usr/bin/env python3
"""The processor time of each test program of a build: every CTest test (or those a regex names) run as
CTest runs it, its command, environment and folder taken from `ctest --show-only=json-v1`, JOBS at a time;
for each, the wall time and the processor time (user and system) of the program and of every process it
waited for (the tools that make its images), most costly first, and the sums.

    bench/suite_cost.py --build build/asan [--jobs 2] [-R REGEX] [--top 40] [--json out.json]
"""
import argparse
import json
import os
import re
import subprocess
import sys
import time


def tests_of(build, regex):
    shown = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, check=True, capture_output=True, text=True)
    out = []
    for t in json.loads(shown.stdout)["tests"]:
        if regex and not re.search(regex, t["name"]):
            continue
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        env = dict(os.environ)
        for pair in props.get("ENVIRONMENT", []):
            key, _, value = pair.partition("=")
            env[key] = value
        out.append({"name": t["name"], "command": t["command"], "cwd": props.get("WORKING_DIRECTORY", build),
                    "env": env, "timeout": float(props.get("TIMEOUT", 1500))})
    return out


def run_all(tests, jobs):
    """Runs the tests jobs at a time; answers name -> (wall s, processor s, exit status)."""
    pending = list(tests)
    running = {}
    results = {}
    while pending or running:
        while pending and len(running) < jobs:
            t = pending.pop(0)
            p = subprocess.Popen(t["command"], cwd=t["cwd"], env=t["env"], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
            running[p.pid] = (t, p, time.monotonic())
        pid, status, usage = os.wait4(-1, 0)
        if pid not in running:
            continue
        t, p, started = running.pop(pid)
        p.returncode = os.waitstatus_to_exitcode(status)
        results[t["name"]] = (time.monotonic() - started, usage.ru_utime + usage.ru_stime, p.returncode,
                              usage.ru_stime)
        print("%-48s %8.1f s wall %8.1f s cpu  exit %d  (%.1f s system)" % ((t["name"],) + results[t["name"]]),
              flush=True)
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build/asan")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("-R", dest="regex", default="")
    ap.add_argument("--top", type=int, default=40)
    ap.add_argument("--json")
    args = ap.parse_args()
    tests = tests_of(os.path.abspath(args.build), args.regex)
    if not tests:
        sys.exit("no tests")
    print("%d tests, %d at a time, load %.1f" % (len(tests), args.jobs, os.getloadavg()[0]), flush=True)
    start = time.monotonic()
    results = run_all(tests, args.jobs)
    wall = time.monotonic() - start
    ranked = sorted(results.items(), key=lambda kv: -kv[1][1])
    total_cpu = sum(r[1] for r in results.values())
    print("\nmost costly (processor time):")
    for name, (w, cpu, code, system) in ranked[:args.top]:
        print("  %-48s %8.1f s cpu (%6.1f system)  %5.1f %%  %8.1f s wall%s" % (
            name, cpu, system, 100 * cpu / total_cpu, w, "" if code == 0 else "  FAILED"))
    failed = [n for n, r in results.items() if r[2] != 0]
    total_system = sum(r[3] for r in results.values())
    print("\n%d tests: %.0f s of processor time (%.0f system), %.0f s wall (load %.1f at the end); %d failed %s" %
          (len(results), total_cpu, total_system, wall, os.getloadavg()[0], len(failed), " ".join(failed)))
    if args.json:
        with open(args.json, "w") as out:
            json.dump({n: {"wall": r[0], "cpu": r[1], "exit": r[2], "system": r[3]} for n, r in results.items()}, out, indent=1)


if __name__ == "__main__":
    main()
