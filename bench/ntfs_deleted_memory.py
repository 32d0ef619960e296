#!/usr/bin/env python3
"""The NTFS deleted-file scan of a volume with many deleted records: the memory it keeps per deleted file
and its time, beside fls -rd of The Sleuth Kit in the same run.

An NTFS image of SIZE GiB (1 by default) is made by mkntfs on a file whose every byte was written first
(earlier data in its free space, as a used disk holds, not holes) and filled through an ntfs-3g mount (root and
/dev/fuse needed) with FILES small files (100,000 by default; 0-700 bytes, most kept in their records) in
folders of 10,000, as a mail or cache folder holds them; then every folder is removed with all it holds. The
image is kept in the work folder for the next run (named "_filled": images of the earlier, sparse kind are not
taken).

Then, with the page cache warm and in one run, best of RUNS: `fs_ntfsdeleted_bench IMAGE` (the NTFS scanner
alone: seconds, deleted files listed, heap kept per deleted file once the scan is done, peak resident size),
and another build's with --baseline; `scan_image IMAGE --scan deleted` as a user starts it; `fls -rd`.

    bench/ntfs_deleted_memory.py --bench build/release/bench/fs_ntfsdeleted_bench
                                 --scan-image build/release/bench/scan_image [--baseline OTHER_BENCH]
                                 [--size-gib 1] [--files 100000] [--runs 3] [--workdir /tmp/kv_ntfs_deleted]
"""
import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_runs import best_of, fill_image, load, timed  # noqa: E402

PER_FOLDER = 10000


def make_image(image, size_gib, files):
    for tool in ("mkntfs", "ntfs-3g", "fls"):
        if subprocess.run(["which", tool], capture_output=True).returncode != 0:
            sys.exit("%s is needed" % tool)
    if os.getuid() != 0 or not os.access("/dev/fuse", os.R_OK | os.W_OK):
        sys.exit("ntfs-3g needs root and /dev/fuse")
    # Every byte written first: the free space of a used disk holds earlier data, not holes.
    fill_image(image, size_gib << 30)
    subprocess.run(["mkntfs", "-F", "-Q", "-q", image], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mnt = image + ".mnt"
    os.makedirs(mnt, exist_ok=True)
    driver = subprocess.Popen(["ntfs-3g", "-o", "no_detach", image, mnt])
    try:
        for _ in range(200):
            if os.path.ismount(mnt):
                break
            time.sleep(0.05)
        made = 0
        for k in range((files + PER_FOLDER - 1) // PER_FOLDER):
            folder = os.path.join(mnt, "d%03d" % k)
            os.mkdir(folder)
            for i in range(min(PER_FOLDER, files - made)):
                with open(os.path.join(folder, "message_%07d.eml" % made), "wb") as f:
                    f.write(b"x" * (made % 701))
                made += 1
        for k in range((files + PER_FOLDER - 1) // PER_FOLDER):
            subprocess.run(["rm", "-rf", os.path.join(mnt, "d%03d" % k)], check=True)
    finally:
        subprocess.run(["umount", mnt], check=True)
        driver.wait()
        os.rmdir(mnt)


def bench_line(argv):
    out = subprocess.run(argv + ["1"], capture_output=True, text=True, check=True).stdout
    m = re.search(r"best: ([\d.]+) s, (\d+) deleted files, (\d+) bytes kept per deleted file, peak resident ([\d.]+) MiB", out)
    return m.groups() if m else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bench", required=True, help="fs_ntfsdeleted_bench")
    ap.add_argument("--scan-image", required=True)
    ap.add_argument("--baseline", help="another build's fs_ntfsdeleted_bench, measured beside it in the same run")
    ap.add_argument("--size-gib", type=int, default=1)
    ap.add_argument("--files", type=int, default=100000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--workdir", default="/tmp/kv_ntfs_deleted")
    args = ap.parse_args()
    os.makedirs(args.workdir, exist_ok=True)
    image = os.path.join(args.workdir, "ntfs_%dg_%d_filled.img" % (args.size_gib, args.files))
    if not os.path.exists(image):
        make_image(image, args.size_gib, args.files)
    print("image %s: %d GiB, %d files deleted in folders of %d" % (image, args.size_gib, args.files, PER_FOLDER))

    programs = [("scanner", [args.bench, image, "1"])]
    if args.baseline:
        programs.append(("baseline", [args.baseline, image, "1"]))
    programs += [("scan_image", [args.scan_image, image, "--scan", "deleted"]), ("fls -rd", ["fls", "-rd", image])]
    for _, argv in programs:
        timed(argv)  # the page cache holds what each reads from here on
    best = best_of(programs, args.runs)
    print("best of %d:" % args.runs)
    for name, _ in programs:
        print("%-10s %7.2f s  %.2f x fls" % (name, best[name], best[name] / best["fls -rd"]))
    for name, argv in programs[:2 if args.baseline else 1]:
        line = bench_line(argv[:2])
        if line:
            print("%s: %s s, %s deleted files, %s bytes kept per deleted file, peak resident %s MiB (load %s)"
                  % ((name,) + line + (load(),)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
